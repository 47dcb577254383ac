// Matching a remote reader with a strict reliable writer.
//
// The reader's locators become sender destinations (multicast ones in the writer's destination
// group, unicast ones there too when the reader has no multicast destination); each destination
// gets, or joins, a writer-locator record shared by the writer's readers behind it, and a
// writer-reader-locator record that keeps the transports reaching it and the reader's
// encapsulation ids, from which the destination's encapsulation is chosen. The reader's record
// says from which sequence number it is served: a volatile reader from the writer's lowest
// unacknowledged number, a durable one from what the history still holds, as a late joiner
// when that lies below the lowest unacknowledged number. Its submessages are then routed here
// by the interpreter and it gets a preemptive HEARTBEAT.
//
// A reader matched already is recognised before anything is taken for it: a second assertion
// only replaces its filter signature.
//
// Locks: every table is locked first (they share the service's area), then the writer's record
// is claimed and held to the end; the records made take the writer's exclusive area.

#include <cstring>

#include "commend/facade/facade.h"
#include "commend/srw/srw_internal.h"
#include "platform/reda/cursor.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/table.h"
#include "wire/mig/generator.h"

namespace {

const char *const METHOD_NAME = "COMMENDSrWriterService_assertRemoteReader";

// One destination of the reader as it is made.
struct COMMENDSrwDestination {
    QAVNetioLocator locator;  // with at least one encapsulation id
    REDAWeakReference destination;
    REDAWeakReference locatorRecord;
    VORN_Transport_Plugin **transports;  // a buffer of the writer's transport plugin pool
    int32_t transportCount;
    bool newLocatorRecord;
    bool pairRecordMade;  // the pair record owns the transport buffer
    QAVNetioLocator readBack;
};

// Where a new reader starts being served, and whether it joins late.
struct COMMENDSrwReaderStart {
    QAVClockTime now;
    REDASequenceNumber sn;
    REDASequenceNumber virtualSn;
    uint32_t state;
    int32_t lateJoiner;
    int32_t pastJoinSn;
    REDASequenceNumber joinSn;
    QAVClockTime lateJoinerEndTime;
    bool scheduleLateJoiner;  // the late-joiner HEARTBEAT event is wanted
};

// What the steps of one assertion share; lives on the caller's stack for the call.
struct COMMENDSrwMatching {
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    const COMMENDSrwWriterRO *ro;
    COMMENDSrwWriterRW *rw;
    const COMMENDRemoteReaderProperty *property = nullptr;
    const MIGGuid *remoteReaderGuid = nullptr;
    const COMMENDPresHandle *remoteReaderHandle = nullptr;
    // Every table is locked but the writer's, whose record is claimed instead.
    REDACursor *readerCursor = nullptr;
    REDACursor *groupCursor = nullptr;
    REDACursor *locatorCursor = nullptr;
    REDACursor *pairCursor = nullptr;
    REDACursor *writerCursor = nullptr;
    uint32_t writerKey = 0;
    COMMENDSrwRemoteReaderKey key;
    QAVClockTime periodAtStart;  // a listener may change the heartbeat period meanwhile
    bool positive = true;        // the reader acknowledges positively
    bool ackModeChanged = false;
    COMMENDSrwReaderStart start;
    // The unicast destinations have writer-locator (and pair) records of their own.
    bool unicastRecords = false;
    // The new reader's record: its read-only area, its reference and its claimed read-write area.
    COMMENDSrwRemoteReaderRO readerRO;
    REDAWeakReference unicastWRs[COMMEND_SRW_LOCATOR_COUNT_MAX];
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDSrwRemoteReaderRW *reader = nullptr;
    COMMENDSrwDestination multicast[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t multicastCount = 0;
    REDAWeakReference group[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t groupCount = 0;
    COMMENDSrwDestination unicast[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t unicastCount = 0;
    // Until the writer-locator records take the destinations in, a failure gives them back.
    bool destinationsKept = false;

    COMMENDSrwMatching(COMMENDSrWriterService *s, REDAWorker *w)
        : service(s), worker(w), ro(nullptr), rw(nullptr) {
        memset(multicast, 0, sizeof(multicast));
        memset(unicast, 0, sizeof(unicast));
    }
    ~COMMENDSrwMatching() {
        COMMENDFacade *facade = service->facade;
        for (int32_t i = 0; i < multicastCount; ++i) {
            release(&multicast[i], facade, ro->destinationGroup);
        }
        for (int32_t i = 0; i < unicastCount; ++i) {
            release(&unicast[i], facade, multicastCount == 0 ? ro->destinationGroup : nullptr);
        }
    }
    void release(COMMENDSrwDestination *d, COMMENDFacade *facade, QAVNetioDestinationGroup *group) {
        if (!d->pairRecordMade && d->transports != nullptr) {
            REDAFastBufferPool_returnBuffer(ro->transportPluginPool, d->transports);
        }
        if (!destinationsKept) {
            facade->removeDestination(facade, group, &d->destination, worker);
        }
    }
};

uint32_t COMMENDSrw_listLength(const QAVNetioLocatorList *list) {
    return list == nullptr || list->locators == nullptr ? 0 : list->length;
}

// Adds one locator as a destination of the reader. false when the operation is to fail.
bool COMMENDSrw_addDestination(COMMENDSrwMatching *m, const QAVNetioLocator *locator, bool isMulticast,
                               bool fromUnicastList, const MIGGuid *guid) {
    COMMENDFacade *facade = m->service->facade;
    COMMENDSrwDestination *d = isMulticast ? &m->multicast[m->multicastCount] : &m->unicast[m->unicastCount];
    memset(d, 0, sizeof(*d));
    d->transports =
        static_cast<VORN_Transport_Plugin **>(REDAFastBufferPool_getBuffer(m->ro->transportPluginPool));
    if (d->transports == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                       isMulticast ? "multicast transport plugin info" : "unicast transport plugin info");
        return false;
    }
    QAVNetioLocatorInfo info;
    memset(&info, 0, sizeof(info));
    info.locator = *locator;
    info.transport_priority = m->rw->transportPriority;
    info.aliasList = m->ro->aliasList;
    QAVNetioDestinationGroup *group =
        (isMulticast || m->multicastCount == 0) ? m->ro->destinationGroup : nullptr;
    if (!QAVNetioSender_addDestination(facade->sender, nullptr, &d->transportCount, d->transports,
                                       m->ro->transportEncapsulationInfoCount, &d->destination, group, &info,
                                       m->worker)) {
        REDAFastBufferPool_returnBuffer(m->ro->transportPluginPool, d->transports);
        d->transports = nullptr;
        if (fromUnicastList && locator->transport == VORN_TRANSPORT_CLASSID_SHMEM) {
            return true;  // a peer on another host: not reachable through shared memory, as expected
        }
        QAVNetioSender_reportUnreachable(facade->sender, locator, COMMENDSrw_isLogging(QAVLog_LEVEL_ERROR), 0,
                                         m->worker);
        COMMENDWriterSampleListener *listener = m->rw->sampleListener;
        if (listener->onDestinationUnreachable == nullptr ||
            !listener->onDestinationUnreachable(listener, &m->ro->writerHandle, guid, locator, m->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "onDestinationUnreachable");
            return false;
        }
        return true;
    }
    d->locator = *locator;
    if (d->locator.encapsulationCount <= 0) {
        d->locator.encapsulationCount = 1;
        d->locator.encapsulations[0] = 1;
    }
    if (isMulticast) {
        ++m->multicastCount;
    } else {
        ++m->unicastCount;
    }
    return true;
}

// The multicast destinations, then the unicast ones, from the property's lists.
bool COMMENDSrw_gatherDestinations(COMMENDSrwMatching *m, const COMMENDRemoteReaderProperty *property,
                                   const MIGGuid *guid) {
    const QAVNetioLocator *multicastCandidates[COMMEND_SRW_LOCATOR_COUNT_MAX];
    const QAVNetioLocator *unicastCandidates[COMMEND_SRW_LOCATOR_COUNT_MAX];
    int32_t multicastCandidateCount = 0;
    int32_t unicastCandidateCount = 0;
    bool unicastFromList = false;
    const QAVNetioLocatorList *channel = property->channelLocators;
    for (uint32_t i = 0; i < COMMENDSrw_listLength(channel); ++i) {
        const QAVNetioLocator *locator = &channel->locators[i];
        if (COMMENDSrw_isMulticastLocator(locator)) {
            if (multicastCandidateCount < COMMEND_SRW_LOCATOR_COUNT_MAX) {
                multicastCandidates[multicastCandidateCount++] = locator;
            }
        } else if (unicastCandidateCount < COMMEND_SRW_LOCATOR_COUNT_MAX) {
            unicastCandidates[unicastCandidateCount++] = locator;
        }
    }
    if (multicastCandidateCount == 0) {
        const QAVNetioLocatorList *list = property->multicastLocators;
        for (uint32_t i = 0;
             i < COMMENDSrw_listLength(list) && multicastCandidateCount < COMMEND_SRW_LOCATOR_COUNT_MAX;
             ++i) {
            if (COMMENDSrw_isMulticastLocator(&list->locators[i])) {
                multicastCandidates[multicastCandidateCount++] = &list->locators[i];
            }
        }
    }
    if (unicastCandidateCount == 0) {
        unicastFromList = true;
        const QAVNetioLocatorList *list = property->unicastLocators;
        for (uint32_t i = 0;
             i < COMMENDSrw_listLength(list) && unicastCandidateCount < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
            unicastCandidates[unicastCandidateCount++] = &list->locators[i];
        }
    }
    for (int32_t i = 0; i < multicastCandidateCount; ++i) {
        if (!COMMENDSrw_addDestination(m, multicastCandidates[i], true, false, guid)) {
            return false;
        }
    }
    for (int32_t i = 0; i < unicastCandidateCount; ++i) {
        if (!COMMENDSrw_addDestination(m, unicastCandidates[i], false, unicastFromList, guid)) {
            return false;
        }
    }
    if (m->unicastCount == 0) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "reachable destination");
    }
    return true;
}

// The group record of every multicast destination, found or made.
bool COMMENDSrw_assertGroups(COMMENDSrwMatching *m, REDACursor *groupCursor, uint32_t writerKey) {
    for (int32_t i = 0; i < m->multicastCount; ++i) {
        COMMENDKeyUIntIntWeakReference key;
        memset(&key, 0, sizeof(key));
        key.first = writerKey;
        key.second = -1;
        key.reference = m->multicast[i].destination;
        int existed = 0;
        REDAWeakReference groupWR = REDA_WEAK_REFERENCE_INVALID;
        COMMENDSrwGroupRW *group = static_cast<COMMENDSrwGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            groupCursor, nullptr, &existed, nullptr, &key, nullptr, m->ro->exclusiveArea));
        if (group == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        if (!existed) {
            memset(group, 0, sizeof(*group));
            group->nackSet.numBits = 256;
            group->firstNackReader = REDA_WEAK_REFERENCE_INVALID;
            if (m->rw->multicastRepairThreshold > 2 && m->ro->requestReadersPool != nullptr) {
                group->repairRequestBuffer =
                    static_cast<REDAWeakReference *>(REDAFastBufferPool_getBuffer(m->ro->requestReadersPool));
                if (group->repairRequestBuffer == nullptr) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_GET_FAILURE_s,
                                   "request readers buffer");
                }
            }
        }
        REDACursor_finishReadWriteArea(groupCursor);
        if (!REDACursor_getWeakReference(groupCursor, nullptr, &groupWR)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_CREATE_WR_FAILURE_s,
                           COMMEND_SRW_GROUP_TABLE_NAME);
            return false;
        }
        m->group[m->groupCount++] = groupWR;
    }
    return true;
}

// The writer-locator record of one destination, found or made; reader counts raised.
bool COMMENDSrw_assertLocatorRecord(COMMENDSrwMatching *m, REDACursor *cursor, uint32_t writerKey,
                                    COMMENDSrwDestination *d, bool isMulticast, bool expectsInlineQos) {
    COMMENDFacade *facade = m->service->facade;
    COMMENDKeyUIntWeakReference key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.reference = d->destination;
    int existed = 0;
    COMMENDSrwWriterLocatorRW *record =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &existed, &d->locatorRecord, &key, nullptr, m->ro->exclusiveArea));
    if (record == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    const bool asynchronous = m->ro->tokenBucket != nullptr;
    d->newLocatorRecord = !existed;
    if (!existed) {
        memset(record, 0, sizeof(*record));
        record->stats = &record->statistics;
        for (REDAWeakReference &reader : record->reader) {
            reader = REDA_WEAK_REFERENCE_INVALID;
        }
        record->emptyReference = REDA_WEAK_REFERENCE_INVALID;
        record->designatedEncapsulationId = COMMEND_SRW_ENCAPSULATION_NONE;
        int32_t gatherMax = 0;
        if (!QAVNetioSender_queryLeastCommonCapability(facade->sender, &record->maxMessageSize, &gatherMax,
                                                       nullptr, &d->destination, 1, m->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           "determine max message size");
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        if (!QAVNetioSender_getLocatorFromWR(facade->sender, &d->readBack, &d->destination, m->worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                           isMulticast ? "getLocatorFromWR 3" : "getLocatorFromWR 4");
            REDACursor_finishReadWriteArea(cursor);
            return false;
        }
        if (asynchronous) {
            record->lastSentSn = m->rw->lastAvailableSn;
            record->lastSentVirtualSn = m->rw->lastVirtualSn;
            struct {
                COMMENDSrWriterService *service;
                REDAWeakReference locatorRecord;
            } agentKey;
            memset(&agentKey, 0, sizeof(agentKey));
            agentKey.service = m->service;
            agentKey.locatorRecord = d->locatorRecord;
            unsigned char keyOctets[QAVEventJobDispatcher_KEY_SIZE];
            static_assert(sizeof(agentKey) <= sizeof(keyOctets), "fits an agent key");
            memset(keyOctets, 0, sizeof(keyOctets));
            memcpy(keyOctets, &agentKey, sizeof(agentKey));
            const int32_t callerValue = 0;
            record->jobAgent = QAVEventJobDispatcher_assertAgent(
                facade->jobDispatcher, m->ro->tokenBucket, m->ro->asynchronousThread,
                COMMENDSrWriterService_agentFunction, keyOctets, &callerValue, m->worker);
            if (record->jobAgent == nullptr) {
                COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "assert job agent");
                REDACursor_finishReadWriteArea(cursor);
                return false;
            }
        }
    }
    if (isMulticast) {
        --record->readerCount;
        if (expectsInlineQos) {
            ++record->inlineQosReaderCount;
        }
        if (asynchronous) {
            ++record->jobReaderCount;
        }
    } else {
        ++record->readerCount;
        if (asynchronous && m->multicastCount == 0) {
            ++record->jobReaderCount;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    COMMENDWriterStatusListener *status = m->rw->statusListener;
    if (d->newLocatorRecord && status != nullptr && status->onNewWriterLocatorPair != nullptr) {
        status->onNewWriterLocatorPair(status, &m->ro->writerHandle, writerKey, &d->readBack, m->worker);
    }
    return true;
}

// Lists the reader in the writer-locator record: readers that expect inline QoS at the front.
bool COMMENDSrw_listReader(REDACursor *cursor, const REDAWeakReference *locatorRecord,
                           const REDAWeakReference *readerWR, bool expectsInlineQos, int32_t filterIndex) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, locatorRecord)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    COMMENDSrwWriterLocatorRW *record =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    if (record->listedReaderCount < COMMEND_SRW_LOCATOR_COUNT_MAX) {
        if (expectsInlineQos) {
            for (int32_t i = record->listedReaderCount; i > 0; --i) {
                record->reader[i] = record->reader[i - 1];
            }
            record->reader[0] = *readerWR;
            ++record->inlineQosReaderCount;
        } else {
            record->reader[record->listedReaderCount] = *readerWR;
        }
        ++record->listedReaderCount;
    }
    if ((uint32_t)filterIndex < 32) {
        ++record->filteredReaderCount;
    }
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

bool COMMENDSrw_sharesTransport(const COMMENDSrwWriterReaderLocatorRW *pair, const COMMENDSrwDestination *d) {
    for (int32_t i = 0; i < pair->transportCount; ++i) {
        for (int32_t j = 0; j < d->transportCount; ++j) {
            if (pair->transports != nullptr && pair->transports[i] == d->transports[j]) {
                return true;
            }
        }
    }
    return false;
}

// An encapsulation id that a transport reaching the destination carries.
bool COMMENDSrw_isCarried(const COMMENDSrwWriterRO *ro, const COMMENDSrwDestination *d, uint16_t id) {
    for (int32_t i = 0; i < ro->transportEncapsulationInfoCount; ++i) {
        const COMMENDTransportEncapsulationInfo &info = ro->transportEncapsulationInfo[i];
        bool lists = false;
        for (int32_t k = 0; k < info.encapsulationCount && k < QAVNetioLocator_ENCAPSULATION_COUNT_MAX; ++k) {
            lists = lists || info.encapsulations[k] == id;
        }
        if (!lists) {
            continue;
        }
        for (int32_t j = 0; j < d->transportCount; ++j) {
            if (d->transports[j] == info.transport) {
                return true;
            }
        }
    }
    return false;
}

int32_t COMMENDSrw_encapsulationIndex(const COMMENDSrwWriterRO *ro, uint16_t id) {
    for (int32_t i = 0; i < ro->encapsulationInfoCount; ++i) {
        if (ro->encapsulationInfo[i].encapsulationId == id) {
            return i;
        }
    }
    return 0;
}

// Chooses the destination's encapsulation for the reader; true with the id when one is
// chosen. Walks the pair table for the other readers settled on the destination.
bool COMMENDSrw_chooseEncapsulation(COMMENDSrwMatching *m, REDACursor *locatorCursor, REDACursor *pairCursor,
                                    uint32_t writerKey, const REDAWeakReference *readerWR,
                                    COMMENDSrwDestination *d, uint16_t *chosen) {
    if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &d->locatorRecord)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    COMMENDSrwWriterLocatorRW *record =
        static_cast<COMMENDSrwWriterLocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor));
    if (record == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME);
        return false;
    }
    const int32_t idCount = d->locator.encapsulationCount < COMMEND_SRW_ENCAPSULATION_COUNT_MAX
                                ? d->locator.encapsulationCount
                                : COMMEND_SRW_ENCAPSULATION_COUNT_MAX;
    const uint16_t *ids = d->locator.encapsulations;
    bool found = false;
    if (record->designatedEncapsulationId == COMMEND_SRW_ENCAPSULATION_NONE) {
        for (int32_t i = 0; i < idCount && !found; ++i) {
            if (COMMENDSrw_isCarried(m->ro, d, ids[i])) {
                record->designatedEncapsulationId = ids[i];
                ++record->designatedEncapsulationReaderCount;
                *chosen = ids[i];
                found = true;
            }
        }
    } else {
        for (int32_t i = 0; i < idCount && !found; ++i) {
            if (ids[i] == record->designatedEncapsulationId) {
                ++record->designatedEncapsulationReaderCount;
                *chosen = ids[i];
                found = true;
            }
        }
        if (!found) {
            // A vote among the readers settled on the destination.
            int32_t votes[COMMEND_SRW_ENCAPSULATION_COUNT_MAX];
            bool alive[COMMEND_SRW_ENCAPSULATION_COUNT_MAX];
            for (int32_t i = 0; i < idCount; ++i) {
                votes[i] = 1;
                alive[i] = true;
            }
            const COMMENDKeyUIntTwoWeakReferences first = COMMENDSrw_firstWriterReaderLocatorKey(writerKey);
            for (int more = REDACursor_gotoKeyLargerOrEqual(pairCursor, nullptr, &first); more;
                 more = REDACursor_gotoNext(pairCursor)) {
                const COMMENDKeyUIntTwoWeakReferences *key =
                    static_cast<const COMMENDKeyUIntTwoWeakReferences *>(REDACursor_getKey(pairCursor));
                if (key->first != writerKey) {
                    break;
                }
                if (REDAWeakReference_compare(&key->reference2, &d->locatorRecord) != 0 ||
                    REDAWeakReference_compare(&key->reference1, readerWR) == 0) {
                    continue;
                }
                COMMENDSrwWriterReaderLocatorRW other;
                if (!REDACursor_copyReadWriteArea(pairCursor, nullptr, &other, (int32_t)sizeof(other), 0,
                                                  0) ||
                    !other.encapsulationSettled) {
                    continue;
                }
                const bool shares = COMMENDSrw_sharesTransport(&other, d);
                for (int32_t i = 0; i < idCount; ++i) {
                    bool lists = false;
                    for (int32_t k = 0; k < other.encapsulationCount; ++k) {
                        lists = lists || other.encapsulationId[k] == ids[i];
                    }
                    if (!lists) {
                        alive[i] = false;
                    } else if (shares) {
                        ++votes[i];
                    }
                }
            }
            for (int32_t i = 0; i < idCount && !found; ++i) {
                if (alive[i] && votes[i] > record->designatedEncapsulationReaderCount) {
                    record->designatedEncapsulationId = ids[i];
                    record->designatedEncapsulationReaderCount = votes[i];
                    *chosen = ids[i];
                    found = true;
                }
            }
        }
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return found;
}

// Makes the reader's pair record of one destination.
bool COMMENDSrw_makePairRecord(COMMENDSrwMatching *m, REDACursor *pairCursor, uint32_t writerKey,
                               const REDAWeakReference *readerWR, COMMENDSrwDestination *d) {
    COMMENDKeyUIntTwoWeakReferences key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.reference1 = *readerWR;
    key.reference2 = d->locatorRecord;
    int existed = 0;
    COMMENDSrwWriterReaderLocatorRW *pair =
        static_cast<COMMENDSrwWriterReaderLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
            pairCursor, nullptr, &existed, nullptr, &key, nullptr, m->ro->exclusiveArea));
    if (pair == nullptr || existed) {
        if (pair != nullptr) {
            REDACursor_finishReadWriteArea(pairCursor);
        }
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME);
        return false;
    }
    memset(pair, 0, sizeof(*pair));
    pair->transportCount = d->transportCount;
    pair->transports = d->transports;
    pair->encapsulationCount = d->locator.encapsulationCount < COMMEND_SRW_ENCAPSULATION_COUNT_MAX
                                   ? d->locator.encapsulationCount
                                   : COMMEND_SRW_ENCAPSULATION_COUNT_MAX;
    for (int32_t i = 0; i < pair->encapsulationCount; ++i) {
        pair->encapsulationId[i] = d->locator.encapsulations[i];
    }
    d->pairRecordMade = true;
    REDACursor_finishReadWriteArea(pairCursor);
    return true;
}

bool COMMENDSrw_settlePair(REDACursor *pairCursor, uint32_t writerKey, const REDAWeakReference *readerWR,
                           const COMMENDSrwDestination *d) {
    COMMENDKeyUIntTwoWeakReferences key;
    memset(&key, 0, sizeof(key));
    key.first = writerKey;
    key.reference1 = *readerWR;
    key.reference2 = d->locatorRecord;
    if (!REDACursor_gotoKeyEqual(pairCursor, nullptr, &key)) {
        return false;
    }
    COMMENDSrwWriterReaderLocatorRW *pair =
        static_cast<COMMENDSrwWriterReaderLocatorRW *>(REDACursor_modifyReadWriteArea(pairCursor));
    if (pair == nullptr) {
        return false;
    }
    pair->encapsulationSettled = 1;
    REDACursor_finishReadWriteArea(pairCursor);
    return true;
}

// ---- asserting a remote reader: the steps of COMMENDSrWriterService_assertRemoteReader ----

// Locks the reader, group, writer-locator and pair tables and starts the writer cursor.
bool COMMENDSrwMatching_startCursors(COMMENDSrwMatching &m, COMMENDCursorGuard &guard) {
    COMMENDSrWriterService *service = m.service;
    REDAWorker *worker = m.worker;
    m.readerCursor = COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[3],
                                            COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    m.groupCursor = m.readerCursor == nullptr
                        ? nullptr
                        : COMMENDSrw_startCursor(guard, service->groupCursorPerWorker,
                                                 COMMEND_SRW_GROUP_TABLE_NAME, true, METHOD_NAME, worker);
    m.locatorCursor =
        m.groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[2],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    m.pairCursor =
        m.locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                     COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    m.writerCursor = m.pairCursor == nullptr
                         ? nullptr
                         : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[2],
                                                  COMMEND_SRW_WRITER_TABLE_NAME, false, METHOD_NAME, worker);
    return m.writerCursor != nullptr;
}

// Goes to the writer and claims its record (held to the end of the call); then the reader's key.
bool COMMENDSrwMatching_claimWriter(COMMENDSrwMatching &m, const REDAWeakReference *writerWR) {
    if (!REDACursor_gotoWeakReference(m.writerCursor, nullptr, writerWR)) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    m.writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(m.writerCursor));
    m.ro = static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(m.writerCursor));
    m.rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(m.writerCursor));
    if (m.rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    if (COMMENDSrw_isDestroyed(m.rw)) {
        return false;
    }
    m.periodAtStart = m.rw->currentHeartbeatPeriod;
    memset(&m.key, 0, sizeof(m.key));
    m.key.writerKey = m.writerKey;
    m.key.remoteReaderGuid = *m.remoteReaderGuid;
    return true;
}

// Requires: the reader cursor on the reader's record. Matched already: only its filter signature
// follows the new assertion.
bool COMMENDSrwMatching_updateKnownReader(COMMENDSrwMatching &m) {
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(m.readerCursor));
    if (reader == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    memcpy(reader->filterSignature, m.property->filterSignature, sizeof(reader->filterSignature));
    REDACursor_finishReadWriteArea(m.readerCursor);
    return true;
}

// Whether the reader acknowledges positively, counted among the writer's non-positive readers
// when not; and whether the writer's ack mode changes with it.
void COMMENDSrwMatching_countAckMode(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    m.positive = !m.property->disablePositiveAcks && !m.ro->disablePositiveAcks;
    if (!m.positive) {
        m.ackModeChanged = rw->nonPositiveAckReaderCount == 0;
        ++rw->nonPositiveAckReaderCount;
    } else {
        m.ackModeChanged = rw->activeReaderCount == rw->nonPositiveAckReaderCount;
    }
}

// Where the reader starts, and whether it joins late: a volatile reader after the last number
// written, a durable one at what the history still holds. The writer's counts of
// the readers at and behind its lowest unacknowledged number take the reader in.
void COMMENDSrwMatching_chooseStart(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    COMMENDSrwReaderStart &s = m.start;
    QAVClock *clock = m.service->facade->clock;
    s.now = QAVClockTime_ZERO;
    clock->getTime(clock, &s.now);
    const REDASequenceNumber lowest = rw->lowestUnackedSn;
    s.state = COMMEND_SRW_READER_STATE_TAKES_PART | COMMEND_SRW_READER_STATE_ACTIVE;
    s.lateJoiner = 0;
    s.pastJoinSn = 1;
    s.joinSn = COMMEND_SRW_SN_UNSET;
    s.lateJoinerEndTime = QAVClockTime_INFINITE;
    s.scheduleLateJoiner = false;
    if (m.property->durabilityKind == COMMEND_SRW_DURABILITY_HISTORY) {
        s.sn = REDASequenceNumber_compare(&lowest, &rw->firstAvailableSn) < 0 ? lowest : rw->firstAvailableSn;
        s.virtualSn = rw->firstVirtualSn;
        s.state |= COMMEND_SRW_READER_STATE_DURABLE;
        const REDASequenceNumber nothing = {0, 0};
        if (m.positive && REDASequenceNumber_compare(&s.sn, &lowest) < 0) {
            s.lateJoiner = 1;
            s.pastJoinSn = 0;
            s.joinSn = rw->lastAvailableSn;
            ++rw->readersBehindLowestUnackedCount;
            s.scheduleLateJoiner = true;
        } else if (m.positive) {
            ++rw->readersAtLowestUnackedCount;
        } else if (REDASequenceNumber_compare(&rw->lastAvailableSn, &nothing) != 0) {
            QAVClockTime_add(&s.lateJoinerEndTime, &s.now, &rw->sampleKeepDuration);
            s.lateJoiner = 1;
            s.scheduleLateJoiner = true;
        }
    } else {
        // Owed what is written from now on: what was written before it matched never holds the
        // writer back for it, whatever the others have acknowledged.
        s.sn = rw->lastAvailableSn;
        REDASequenceNumber_plusplus(&s.sn);
        s.virtualSn = rw->lastVirtualSn;
        REDASequenceNumber_plusplus(&s.virtualSn);
        if (m.positive && REDASequenceNumber_compare(&s.sn, &lowest) == 0) {
            ++rw->readersAtLowestUnackedCount;
        }
    }
}

// A late joiner gets the late-joiner HEARTBEAT event, unless the writer has it scheduled already.
bool COMMENDSrwMatching_scheduleLateJoinerHeartbeat(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    if (!m.start.scheduleLateJoiner || rw->lateJoinerEventScheduled) {
        return true;
    }
    QAVClockTime time;
    QAVClockTime_add(&time, &m.start.now, &rw->currentLateJoinerHeartbeatPeriod);
    if (!COMMENDSrw_postEvent(m.service, &m.service->sendLateJoinerHeartbeatEventListener, &time,
                              &rw->writerWR, rw->heartbeatEpoch, true, "event late joiner heartbeat",
                              METHOD_NAME)) {
        return false;
    }
    rw->lateJoinerEventScheduled = 1;
    return true;
}

// The reader counts as active; the activity listener hears when the writer's ack mode changes.
bool COMMENDSrwMatching_activateReader(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    ++rw->activeReaderCount;
    COMMENDWriterActivityListener *activity = rw->activityListener;
    if (m.ackModeChanged && activity->onRemoteReaderAckModeChanged != nullptr &&
        !activity->onRemoteReaderAckModeChanged(activity, &m.ro->writerHandle,
                                                rw->activeReaderCount != rw->nonPositiveAckReaderCount,
                                                rw->nonPositiveAckReaderCount != 0, m.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "onRemoteReaderAckModeChanged");
        return false;
    }
    return true;
}

// Writer-locator records: multicast ones always, unicast ones when the reader has no
// multicast destination or the writer sends through jobs.
bool COMMENDSrwMatching_assertLocatorRecords(COMMENDSrwMatching &m) {
    m.destinationsKept = true;
    const bool asynchronous = m.ro->tokenBucket != nullptr;
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_assertLocatorRecord(&m, m.locatorCursor, m.writerKey, &m.multicast[i], true,
                                            m.property->expectsInlineQos)) {
            return false;
        }
    }
    m.unicastRecords = m.multicastCount == 0 || asynchronous;
    for (int32_t i = 0; m.unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_assertLocatorRecord(&m, m.locatorCursor, m.writerKey, &m.unicast[i], false,
                                            m.property->expectsInlineQos)) {
            return false;
        }
    }
    return true;
}

// The reader's read-only area: its destinations, their records and groups, the largest
// message each kind of destination takes, and its flags.
bool COMMENDSrwMatching_describeReader(COMMENDSrwMatching &m) {
    const COMMENDRemoteReaderProperty *property = m.property;
    COMMENDSrwRemoteReaderRO &readerRO = m.readerRO;
    memset(&readerRO, 0, sizeof(readerRO));  // compared octet by octet
    readerRO.remoteReaderHandle = *m.remoteReaderHandle;
    for (int32_t i = 0; i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        readerRO.multicastLocatorRecord[i] = REDA_WEAK_REFERENCE_INVALID;
        readerRO.unicastLocatorRecord[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    REDAWeakReference multicastWRs[COMMEND_SRW_LOCATOR_COUNT_MAX];
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        multicastWRs[i] = m.multicast[i].destination;
        readerRO.multicastDestination[i] = m.multicast[i].destination;
        readerRO.multicastLocatorRecord[i] = m.multicast[i].locatorRecord;
    }
    for (int32_t i = 0; i < m.unicastCount; ++i) {
        m.unicastWRs[i] = m.unicast[i].destination;
        readerRO.unicastDestination[i] = m.unicast[i].destination;
        if (m.unicastRecords) {
            readerRO.unicastLocatorRecord[i] = m.unicast[i].locatorRecord;
        }
    }
    readerRO.multicastDestinationCount = m.multicastCount;
    readerRO.unicastDestinationCount = m.unicastCount;
    QAVNetioSender *sender = m.service->facade->sender;
    int32_t gatherMax = 0;
    if (!QAVNetioSender_queryLeastCommonCapability(sender, &readerRO.multicastMaxMessageSize, &gatherMax,
                                                   nullptr, multicastWRs, m.multicastCount, m.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "determine multicast max message size");
        return false;
    }
    if (!QAVNetioSender_queryLeastCommonCapability(sender, &readerRO.unicastMaxMessageSize, &gatherMax,
                                                   nullptr, m.unicastWRs, m.unicastCount, m.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "determine unicast max message size");
        return false;
    }
    for (int32_t i = 0; i < m.groupCount; ++i) {
        readerRO.multicastGroup[i] = m.group[i];
    }
    readerRO.multicastGroupCount = m.groupCount;
    readerRO.writerRecord = m.rw->writerWR;
    readerRO.expectsInlineQos = property->expectsInlineQos;
    readerRO.disablePositiveAcks = m.positive ? 0 : 1;
    readerRO.legacyFragmentNumbering = property->legacyFragmentNumbering;
    return true;
}

// Makes the reader's record, its read-write area claimed (NULL, logged, when it cannot be or
// exists already): served from its start, no encapsulation chosen yet.
COMMENDSrwRemoteReaderRW *COMMENDSrwMatching_makeReaderRecord(COMMENDSrwMatching &m) {
    const COMMENDRemoteReaderProperty *property = m.property;
    const COMMENDSrwReaderStart &s = m.start;
    int existed = 0;
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            m.readerCursor, nullptr, &existed, &m.readerWR, &m.key, &m.readerRO, m.ro->exclusiveArea));
    if (reader == nullptr || existed) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return nullptr;
    }
    memset(reader, 0, sizeof(*reader));
    // No count taken yet: the first ACKNACK is newer whatever its count. A peer that asks before it
    // has heard of the writer's samples starts at count 0 (and repeats it until answered); with 0
    // as the last count it would go unanswered until the next periodic HEARTBEAT.
    reader->lastAckNackCount = -1;
    reader->lastNackFragCount = -1;
    reader->stats = &reader->statistics;
    reader->nackedSnSet.base = s.sn;
    reader->nackedSnSet.numBits = 256;
    COMMENDSrw_setFirstUnackedSn(reader, &s.sn);
    reader->state = s.state;
    memcpy(reader->filterSignature, property->filterSignature, sizeof(reader->filterSignature));
    reader->durabilityKind = property->durabilityKind;
    reader->filterIndex = property->filterIndex;
    reader->lateJoiner = s.lateJoiner;
    reader->pastJoinSn = s.pastJoinSn;
    reader->joinSn = s.joinSn;
    reader->lateJoinerEndTime = s.lateJoinerEndTime;
    reader->lastHeardTime = s.now;
    reader->matchedLastSn = m.rw->lastAvailableSn;
    reader->matchedLastVirtualSn = m.rw->lastVirtualSn;
    // A reader that acknowledges and does not join late is asked until it answers; the others
    // are in step from the start (the late-joiner event asks late joiners).
    reader->phase = COMMEND_SRW_READER_PHASE_IN_STEP;
    if (m.positive && !s.lateJoiner) {
        COMMENDSrw_setPhase(m.rw, reader, COMMEND_SRW_READER_PHASE_NEW);
    }
    for (int32_t i = 0; i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        reader->unicastEncapsulationId[i] = COMMEND_SRW_ENCAPSULATION_NONE;
        reader->multicastEncapsulationId[i] = COMMEND_SRW_ENCAPSULATION_NONE;
    }
    if (!m.unicastRecords) {
        // Sent to by multicast only: each unicast destination keeps the first id it lists.
        for (int32_t i = 0; i < m.unicastCount; ++i) {
            reader->unicastEncapsulationId[i] = m.unicast[i].locator.encapsulations[0];
        }
    }
    return reader;
}

// Lists the reader in the writer-locator record of each of its destinations that has one.
bool COMMENDSrwMatching_listReaderInRecords(COMMENDSrwMatching &m) {
    const COMMENDRemoteReaderProperty *property = m.property;
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_listReader(m.locatorCursor, &m.multicast[i].locatorRecord, &m.readerWR,
                                   property->expectsInlineQos, property->filterIndex)) {
            return false;
        }
    }
    for (int32_t i = 0; m.unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_listReader(m.locatorCursor, &m.unicast[i].locatorRecord, &m.readerWR,
                                   property->expectsInlineQos, property->filterIndex)) {
            return false;
        }
    }
    return true;
}

// The reader's pair record of each of its destinations that has a writer-locator record.
bool COMMENDSrwMatching_makePairRecords(COMMENDSrwMatching &m) {
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_makePairRecord(&m, m.pairCursor, m.writerKey, &m.readerWR, &m.multicast[i])) {
            return false;
        }
    }
    for (int32_t i = 0; m.unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_makePairRecord(&m, m.pairCursor, m.writerKey, &m.readerWR, &m.unicast[i])) {
            return false;
        }
    }
    return true;
}

// The encapsulation of each destination that has a pair record, settled in the pair and noted
// in the reader's record; a destination without one is unreachable, which the sample listener
// hears of (the reader stays matched).
void COMMENDSrwMatching_chooseEncapsulations(COMMENDSrwMatching &m) {
    COMMENDSrwRemoteReaderRW *reader = m.reader;
    struct Kind {
        COMMENDSrwDestination *destinations;
        int32_t count;
        int32_t *indexes;
        uint16_t *ids;
    };
    const Kind kinds[2] = {
        {m.multicast, m.multicastCount, reader->multicastEncapsulationIndex,
         reader->multicastEncapsulationId},
        {m.unicast, m.unicastRecords ? m.unicastCount : 0, reader->unicastEncapsulationIndex,
         reader->unicastEncapsulationId},
    };
    for (const Kind &kind : kinds) {
        for (int32_t i = 0; i < kind.count; ++i) {
            COMMENDSrwDestination *d = &kind.destinations[i];
            uint16_t chosen = COMMEND_SRW_ENCAPSULATION_NONE;
            if (!COMMENDSrw_chooseEncapsulation(&m, m.locatorCursor, m.pairCursor, m.writerKey, &m.readerWR,
                                                d, &chosen)) {
                COMMENDWriterSampleListener *listener = m.rw->sampleListener;
                if (listener->onDestinationUnreachable == nullptr ||
                    !listener->onDestinationUnreachable(listener, &m.ro->writerHandle, m.remoteReaderGuid,
                                                        &d->locator, m.worker)) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                   "onDestinationUnreachable");
                }
                continue;
            }
            COMMENDSrw_settlePair(m.pairCursor, m.writerKey, &m.readerWR, d);
            kind.ids[i] = chosen;
            kind.indexes[i] = COMMENDSrw_encapsulationIndex(m.ro, chosen);
        }
    }
}

// The interpreter routes the reader's submessages to the service, with the reader's reference.
bool COMMENDSrwMatching_routeSubmessages(COMMENDSrwMatching &m) {
    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    memset(parameter, 0, sizeof(parameter));
    static_assert(sizeof(REDAWeakReference) <= MIG_INTERPRETER_LISTENER_PARAMETER_SIZE, "fits a parameter");
    memcpy(parameter, &m.readerWR, sizeof(m.readerWR));
    const MIGInterpreterListenerKey listenerKey = COMMENDSrw_listenerKeyOf(&m.key);
    if (!MIGInterpreter_assertListener(m.service->facade->interpreter, &listenerKey,
                                       &m.service->submessageListener, parameter, m.worker)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, text.of(&m.key, true));
        return false;
    }
    return true;
}

// The preemptive HEARTBEAT to the reader's unicast destinations: from its start to the last
// available number, counted in the writer's, the reader's and its locators' statistics. A reader
// that acknowledges is asked for an answer (flag F clear), and asked again by the periodic
// heartbeat event, brought forward, until it answers (COMMENDSrw_awaitsFirstAnswer).
bool COMMENDSrwMatching_sendPreemptiveHeartbeat(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    const COMMENDSrwReaderStart &s = m.start;
    MIGGenerator *generator = m.service->facade->generator;
    if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, m.unicastWRs,
                                   m.unicastCount, rw->transportPriority, m.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    ++rw->heartbeatCount;
    const bool ask = COMMENDSrw_awaitsFirstAnswer(&m.readerRO, m.reader);
    const bool added =
        MIGGenerator_addHeartbeat(generator, ask ? 0 : MIG_HEARTBEAT_FLAG_FINAL, m.remoteReaderGuid,
                                  m.writerKey, &s.sn, &rw->lastAvailableSn, &s.virtualSn, &rw->lastVirtualSn,
                                  rw->heartbeatCount, COMMENDSrw_heartbeatKind(rw), m.worker);
    if (!added) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
    }
    if (!MIGGenerator_finishMessage(generator, m.worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    if (!added) {
        return false;
    }
    COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_PREEMPTIVE_HEARTBEAT_sxXXXX, METHOD_NAME,
                   m.writerKey, (unsigned)s.sn.high, s.sn.low, (unsigned)rw->lastAvailableSn.high,
                   rw->lastAvailableSn.low);
    COMMENDSrw_countHeartbeat(rw, m.reader);
    COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        m.service, &m.readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, m.worker);
    if (!ask) {
        return true;
    }
    m.reader->lastHeartbeatTime = m.start.now;
    QAVClockTime time;
    const QAVClockTime period = COMMENDSrw_newReaderPeriod(rw);
    QAVClockTime_add(&time, &m.start.now, &period);
    // An event that cannot be posted (logged) leaves the periodic HEARTBEAT to ask.
    COMMENDSrw_bringHeartbeatEventForward(m.service, rw, &m.start.now, time, METHOD_NAME);
    return true;
}

// A listener changed the heartbeat period meanwhile: the heartbeat event picks the change up
// now, and the period goes back to what it was at the start of the call.
bool COMMENDSrwMatching_followHeartbeatPeriodChange(COMMENDSrwMatching &m) {
    COMMENDSrwWriterRW *rw = m.rw;
    if (QAVClockTime_compare(&rw->currentHeartbeatPeriod, &m.periodAtStart) == 0) {
        return true;
    }
    if (!COMMENDSrw_postEvent(m.service, &m.service->sendHeartbeatEventListener, &QAVClockTime_ZERO,
                              &rw->writerWR, rw->heartbeatEpoch, true, "event", METHOD_NAME)) {
        return false;
    }
    rw->currentHeartbeatPeriod = m.periodAtStart;
    rw->currentLateJoinerHeartbeatPeriod =
        COMMENDSrw_minTime(rw->currentLateJoinerHeartbeatPeriod, rw->currentHeartbeatPeriod);
    return true;
}

}  // namespace

bool COMMENDSrWriterService_assertRemoteReader(COMMENDWriterService *serviceIn,
                                               const REDAWeakReference *writerWR, void *,
                                               const MIGGuid *remoteReaderGuid,
                                               const COMMENDPresHandle *remoteReaderHandle,
                                               const void *description, REDAWorker *worker) {
    COMMENDSrWriterService *service = COMMENDSrWriterService_of(serviceIn);
    const COMMENDRemoteReaderProperty *property =
        static_cast<const COMMENDRemoteReaderProperty *>(description);
    if (service == nullptr || writerWR == nullptr || remoteReaderGuid == nullptr ||
        remoteReaderHandle == nullptr || property == nullptr || worker == nullptr ||
        COMMENDSrw_listLength(property->unicastLocators) > (uint32_t)COMMEND_SRW_LOCATOR_COUNT_MAX ||
        COMMENDSrw_listLength(property->multicastLocators) > 1) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    COMMENDCursorGuard guard;
    // Declared after the guard: what it took is given back while the tables are still locked.
    COMMENDSrwMatching m(service, worker);
    m.property = property;
    m.remoteReaderGuid = remoteReaderGuid;
    m.remoteReaderHandle = remoteReaderHandle;
    if (!COMMENDSrwMatching_startCursors(m, guard) || !COMMENDSrwMatching_claimWriter(m, writerWR)) {
        return false;
    }
    if (REDACursor_gotoKeyEqual(m.readerCursor, nullptr, &m.key)) {
        return COMMENDSrwMatching_updateKnownReader(m);
    }
    COMMENDSrwMatching_countAckMode(m);
    if (!COMMENDSrw_gatherDestinations(&m, property, remoteReaderGuid) ||
        !COMMENDSrw_assertGroups(&m, m.groupCursor, m.writerKey)) {
        return false;
    }
    COMMENDSrwMatching_chooseStart(m);
    if (!COMMENDSrwMatching_scheduleLateJoinerHeartbeat(m) || !COMMENDSrwMatching_activateReader(m) ||
        !COMMENDSrwMatching_assertLocatorRecords(m) || !COMMENDSrwMatching_describeReader(m)) {
        return false;
    }
    m.reader = COMMENDSrwMatching_makeReaderRecord(m);
    if (m.reader == nullptr) {
        return false;
    }
    // The record claimed until the end: the steps below fill its per-destination tables and
    // count the preemptive HEARTBEAT in its statistics.
    struct ReaderClaim {
        REDACursor *cursor;
        ~ReaderClaim() { REDACursor_finishReadWriteArea(cursor); }
    } readerClaim{m.readerCursor};
    if (!COMMENDSrwMatching_listReaderInRecords(m) || !COMMENDSrwMatching_makePairRecords(m)) {
        return false;
    }
    COMMENDSrwMatching_chooseEncapsulations(m);
    if (!COMMENDSrwMatching_routeSubmessages(m)) {
        return false;
    }
    if (!m.ro->disablePreemptiveHeartbeat && !COMMENDSrwMatching_sendPreemptiveHeartbeat(m)) {
        return false;
    }
    return COMMENDSrwMatching_followHeartbeatPeriodChange(m);
}
