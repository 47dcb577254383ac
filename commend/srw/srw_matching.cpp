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

struct COMMENDSrwMatching {
    COMMENDSrWriterService *service;
    REDAWorker *worker;
    const COMMENDSrwWriterRO *ro;
    COMMENDSrwWriterRW *rw;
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
        if (COMMENDSrw_isLogging(QAVLog_LEVEL_ERROR)) {
            QAVNetioLocator_print(locator, "can't reach", 0);
        }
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
    COMMENDFacade *facade = service->facade;
    COMMENDCursorGuard guard;
    REDACursor *readerCursor =
        COMMENDSrw_startCursor(guard, service->remoteReaderCursorPerWorker[3],
                               COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *groupCursor =
        readerCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->groupCursorPerWorker, COMMEND_SRW_GROUP_TABLE_NAME, true,
                                     METHOD_NAME, worker);
    REDACursor *locatorCursor =
        groupCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerLocatorCursorPerWorker[2],
                                     COMMEND_SRW_WRITER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *pairCursor =
        locatorCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerReaderLocatorCursorPerWorker,
                                     COMMEND_SRW_WRITER_READER_LOCATOR_TABLE_NAME, true, METHOD_NAME, worker);
    REDACursor *writerCursor =
        pairCursor == nullptr
            ? nullptr
            : COMMENDSrw_startCursor(guard, service->writerCursorPerWorker[2], COMMEND_SRW_WRITER_TABLE_NAME,
                                     false, METHOD_NAME, worker);
    if (writerCursor == nullptr) {
        return false;
    }
    if (!REDACursor_gotoWeakReference(writerCursor, nullptr, writerWR)) {
        COMMENDSrw_preconditionFailed(METHOD_NAME);
        return false;
    }
    const uint32_t writerKey = *static_cast<const uint32_t *>(REDACursor_getKey(writerCursor));
    const COMMENDSrwWriterRO *ro =
        static_cast<const COMMENDSrwWriterRO *>(REDACursor_getReadOnlyArea(writerCursor));
    COMMENDSrwWriterRW *rw = static_cast<COMMENDSrwWriterRW *>(REDACursor_modifyReadWriteArea(writerCursor));
    if (rw == nullptr) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                       COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    if (COMMENDSrw_isDestroyed(rw)) {
        return false;
    }
    const QAVClockTime periodAtStart = rw->currentHeartbeatPeriod;

    COMMENDSrwRemoteReaderKey key;
    memset(&key, 0, sizeof(key));
    key.writerKey = writerKey;
    key.remoteReaderGuid = *remoteReaderGuid;
    if (REDACursor_gotoKeyEqual(readerCursor, nullptr, &key)) {
        // Matched already: only its filter signature follows the new assertion.
        COMMENDSrwRemoteReaderRW *reader =
            static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor));
        if (reader == nullptr) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                           COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        memcpy(reader->filterSignature, property->filterSignature, sizeof(reader->filterSignature));
        REDACursor_finishReadWriteArea(readerCursor);
        return true;
    }

    const bool positive = !property->disablePositiveAcks && !ro->disablePositiveAcks;
    bool ackModeChanged;
    if (!positive) {
        ackModeChanged = rw->nonPositiveAckReaderCount == 0;
        ++rw->nonPositiveAckReaderCount;
    } else {
        ackModeChanged = rw->activeReaderCount == rw->nonPositiveAckReaderCount;
    }

    COMMENDSrwMatching m(service, worker);
    m.ro = ro;
    m.rw = rw;
    if (!COMMENDSrw_gatherDestinations(&m, property, remoteReaderGuid) ||
        !COMMENDSrw_assertGroups(&m, groupCursor, writerKey)) {
        return false;
    }

    // Where the reader starts, and whether it joins late.
    QAVClock *clock = facade->clock;
    QAVClockTime now = QAVClockTime_ZERO;
    clock->getTime(clock, &now);
    const REDASequenceNumber lowest = rw->lowestUnackedSn;
    REDASequenceNumber start;
    REDASequenceNumber virtualStart;
    uint32_t state = COMMEND_SRW_READER_STATE_TAKES_PART | COMMEND_SRW_READER_STATE_ACTIVE;
    int32_t lateJoiner = 0;
    int32_t pastJoinSn = 1;
    REDASequenceNumber joinSn = COMMEND_SRW_SN_UNSET;
    QAVClockTime lateJoinerEndTime = QAVClockTime_INFINITE;
    bool scheduleLateJoiner = false;
    if (property->durabilityKind == COMMEND_SRW_DURABILITY_HISTORY) {
        start =
            REDASequenceNumber_compare(&lowest, &rw->firstAvailableSn) < 0 ? lowest : rw->firstAvailableSn;
        virtualStart = rw->firstVirtualSn;
        state |= COMMEND_SRW_READER_STATE_DURABLE;
        const REDASequenceNumber nothing = {0, 0};
        if (positive && REDASequenceNumber_compare(&start, &lowest) < 0) {
            lateJoiner = 1;
            pastJoinSn = 0;
            joinSn = rw->lastAvailableSn;
            ++rw->readersBehindLowestUnackedCount;
            scheduleLateJoiner = true;
        } else if (positive) {
            ++rw->readersAtLowestUnackedCount;
        } else if (REDASequenceNumber_compare(&rw->lastAvailableSn, &nothing) != 0) {
            QAVClockTime_add(&lateJoinerEndTime, &now, &rw->sampleKeepDuration);
            lateJoiner = 1;
            scheduleLateJoiner = true;
        }
    } else {
        start = lowest;
        virtualStart = rw->lowestUnackedVirtualSn;
        if (positive) {
            ++rw->readersAtLowestUnackedCount;
        }
    }
    if (scheduleLateJoiner && !rw->lateJoinerEventScheduled) {
        QAVClockTime time;
        QAVClockTime_add(&time, &now, &rw->currentLateJoinerHeartbeatPeriod);
        if (!COMMENDSrw_postEvent(service, &service->sendLateJoinerHeartbeatEventListener, &time,
                                  &rw->writerWR, rw->heartbeatEpoch, true, "event late joiner heartbeat",
                                  METHOD_NAME)) {
            return false;
        }
        rw->lateJoinerEventScheduled = 1;
    }

    ++rw->activeReaderCount;
    COMMENDWriterActivityListener *activity = rw->activityListener;
    if (ackModeChanged && activity->onRemoteReaderAckModeChanged != nullptr &&
        !activity->onRemoteReaderAckModeChanged(activity, &ro->writerHandle,
                                                rw->activeReaderCount != rw->nonPositiveAckReaderCount,
                                                rw->nonPositiveAckReaderCount != 0, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "onRemoteReaderAckModeChanged");
        return false;
    }

    // Writer-locator records: multicast ones always, unicast ones when the reader has no
    // multicast destination or the writer sends through jobs.
    m.destinationsKept = true;
    const bool asynchronous = ro->tokenBucket != nullptr;
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_assertLocatorRecord(&m, locatorCursor, writerKey, &m.multicast[i], true,
                                            property->expectsInlineQos)) {
            return false;
        }
    }
    const bool unicastRecords = m.multicastCount == 0 || asynchronous;
    for (int32_t i = 0; unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_assertLocatorRecord(&m, locatorCursor, writerKey, &m.unicast[i], false,
                                            property->expectsInlineQos)) {
            return false;
        }
    }

    COMMENDSrwRemoteReaderRO readerRO;
    memset(&readerRO, 0, sizeof(readerRO));  // compared octet by octet
    readerRO.remoteReaderHandle = *remoteReaderHandle;
    for (int32_t i = 0; i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        readerRO.multicastLocatorRecord[i] = REDA_WEAK_REFERENCE_INVALID;
        readerRO.unicastLocatorRecord[i] = REDA_WEAK_REFERENCE_INVALID;
    }
    REDAWeakReference multicastWRs[COMMEND_SRW_LOCATOR_COUNT_MAX];
    REDAWeakReference unicastWRs[COMMEND_SRW_LOCATOR_COUNT_MAX];
    for (int32_t i = 0; i < m.multicastCount; ++i) {
        multicastWRs[i] = m.multicast[i].destination;
        readerRO.multicastDestination[i] = m.multicast[i].destination;
        readerRO.multicastLocatorRecord[i] = m.multicast[i].locatorRecord;
    }
    for (int32_t i = 0; i < m.unicastCount; ++i) {
        unicastWRs[i] = m.unicast[i].destination;
        readerRO.unicastDestination[i] = m.unicast[i].destination;
        if (unicastRecords) {
            readerRO.unicastLocatorRecord[i] = m.unicast[i].locatorRecord;
        }
    }
    readerRO.multicastDestinationCount = m.multicastCount;
    readerRO.unicastDestinationCount = m.unicastCount;
    int32_t gatherMax = 0;
    if (!QAVNetioSender_queryLeastCommonCapability(facade->sender, &readerRO.multicastMaxMessageSize,
                                                   &gatherMax, nullptr, multicastWRs, m.multicastCount,
                                                   worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "determine multicast max message size");
        return false;
    }
    if (!QAVNetioSender_queryLeastCommonCapability(facade->sender, &readerRO.unicastMaxMessageSize,
                                                   &gatherMax, nullptr, unicastWRs, m.unicastCount, worker)) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                       "determine unicast max message size");
        return false;
    }
    for (int32_t i = 0; i < m.groupCount; ++i) {
        readerRO.multicastGroup[i] = m.group[i];
    }
    readerRO.multicastGroupCount = m.groupCount;
    readerRO.writerRecord = rw->writerWR;
    readerRO.expectsInlineQos = property->expectsInlineQos;
    readerRO.disablePositiveAcks = positive ? 0 : 1;
    readerRO.legacyFragmentNumbering = property->legacyFragmentNumbering;

    int existed = 0;
    REDAWeakReference readerWR = REDA_WEAK_REFERENCE_INVALID;
    COMMENDSrwRemoteReaderRW *reader =
        static_cast<COMMENDSrwRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            readerCursor, nullptr, &existed, &readerWR, &key, &readerRO, ro->exclusiveArea));
    if (reader == nullptr || existed) {
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ASSERT_FAILURE_s,
                       COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    memset(reader, 0, sizeof(*reader));
    reader->stats = &reader->statistics;
    reader->nackedSnSet.base = start;
    reader->nackedSnSet.numBits = 256;
    COMMENDSrw_setFirstUnackedSn(reader, &start);
    reader->state = state;
    memcpy(reader->filterSignature, property->filterSignature, sizeof(reader->filterSignature));
    reader->durabilityKind = property->durabilityKind;
    reader->filterIndex = property->filterIndex;
    reader->lateJoiner = lateJoiner;
    reader->pastJoinSn = pastJoinSn;
    reader->joinSn = joinSn;
    reader->lateJoinerEndTime = lateJoinerEndTime;
    for (int32_t i = 0; i < COMMEND_SRW_LOCATOR_COUNT_MAX; ++i) {
        reader->unicastEncapsulationId[i] = COMMEND_SRW_ENCAPSULATION_NONE;
        reader->multicastEncapsulationId[i] = COMMEND_SRW_ENCAPSULATION_NONE;
    }
    if (!unicastRecords) {
        // Sent to by multicast only: each unicast destination keeps the first id it lists.
        for (int32_t i = 0; i < m.unicastCount; ++i) {
            reader->unicastEncapsulationId[i] = m.unicast[i].locator.encapsulations[0];
        }
    }
    // The record claimed until the end: the steps below fill its per-destination tables and
    // count the preemptive HEARTBEAT in its statistics.
    struct ReaderClaim {
        REDACursor *cursor;
        ~ReaderClaim() { REDACursor_finishReadWriteArea(cursor); }
    } readerClaim{readerCursor};

    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_listReader(locatorCursor, &m.multicast[i].locatorRecord, &readerWR,
                                   property->expectsInlineQos, property->filterIndex)) {
            return false;
        }
    }
    for (int32_t i = 0; unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_listReader(locatorCursor, &m.unicast[i].locatorRecord, &readerWR,
                                   property->expectsInlineQos, property->filterIndex)) {
            return false;
        }
    }

    for (int32_t i = 0; i < m.multicastCount; ++i) {
        if (!COMMENDSrw_makePairRecord(&m, pairCursor, writerKey, &readerWR, &m.multicast[i])) {
            return false;
        }
    }
    for (int32_t i = 0; unicastRecords && i < m.unicastCount; ++i) {
        if (!COMMENDSrw_makePairRecord(&m, pairCursor, writerKey, &readerWR, &m.unicast[i])) {
            return false;
        }
    }
    struct Kind {
        COMMENDSrwDestination *destinations;
        int32_t count;
        int32_t *indexes;
        uint16_t *ids;
    };
    const Kind kinds[2] = {
        {m.multicast, m.multicastCount, reader->multicastEncapsulationIndex,
         reader->multicastEncapsulationId},
        {m.unicast, unicastRecords ? m.unicastCount : 0, reader->unicastEncapsulationIndex,
         reader->unicastEncapsulationId},
    };
    for (const Kind &kind : kinds) {
        for (int32_t i = 0; i < kind.count; ++i) {
            COMMENDSrwDestination *d = &kind.destinations[i];
            uint16_t chosen = COMMEND_SRW_ENCAPSULATION_NONE;
            if (!COMMENDSrw_chooseEncapsulation(&m, locatorCursor, pairCursor, writerKey, &readerWR, d,
                                                &chosen)) {
                COMMENDWriterSampleListener *listener = rw->sampleListener;
                if (listener->onDestinationUnreachable == nullptr ||
                    !listener->onDestinationUnreachable(listener, &ro->writerHandle, remoteReaderGuid,
                                                        &d->locator, worker)) {
                    COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                                   "onDestinationUnreachable");
                }
                continue;
            }
            COMMENDSrw_settlePair(pairCursor, writerKey, &readerWR, d);
            kind.ids[i] = chosen;
            kind.indexes[i] = COMMENDSrw_encapsulationIndex(ro, chosen);
        }
    }

    char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    memset(parameter, 0, sizeof(parameter));
    static_assert(sizeof(REDAWeakReference) <= MIG_INTERPRETER_LISTENER_PARAMETER_SIZE, "fits a parameter");
    memcpy(parameter, &readerWR, sizeof(readerWR));
    const MIGInterpreterListenerKey listenerKey = COMMENDSrw_listenerKeyOf(&key);
    if (!MIGInterpreter_assertListener(facade->interpreter, &listenerKey, &service->submessageListener,
                                       parameter, worker)) {
        COMMENDSrwKeyText text;
        COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, text.of(&key, true));
        return false;
    }

    if (!ro->disablePreemptiveHeartbeat) {
        MIGGenerator *generator = facade->generator;
        if (!MIGGenerator_beginMessage(generator, MIG_GENERATOR_BYTE_ORDER_DEFAULT, nullptr, unicastWRs,
                                       m.unicastCount, rw->transportPriority, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        ++rw->heartbeatCount;
        const bool added = MIGGenerator_addHeartbeat(
            generator, MIG_HEARTBEAT_FLAG_FINAL, remoteReaderGuid, writerKey, &start, &rw->lastAvailableSn,
            &virtualStart, &rw->lastVirtualSn, rw->heartbeatCount, COMMENDSrw_heartbeatKind(rw), worker);
        if (!added) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &COMMEND_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        }
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDSrw_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
        if (!added) {
            return false;
        }
        COMMENDSrw_log(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &COMMEND_SRW_PREEMPTIVE_HEARTBEAT_sxXXXX,
                       METHOD_NAME, writerKey, (unsigned)start.high, start.low,
                       (unsigned)rw->lastAvailableSn.high, rw->lastAvailableSn.low);
        COMMENDSrw_countHeartbeat(rw, reader);
        COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            service, &readerRO, COMMEND_SRW_HEARTBEAT_OCTETS, COMMEND_SRW_STATS_HEARTBEAT, worker);
    }

    if (QAVClockTime_compare(&rw->currentHeartbeatPeriod, &periodAtStart) != 0) {
        // A listener changed the period meanwhile: the heartbeat event picks the change up now.
        if (!COMMENDSrw_postEvent(service, &service->sendHeartbeatEventListener, &QAVClockTime_ZERO,
                                  &rw->writerWR, rw->heartbeatEpoch, true, "event", METHOD_NAME)) {
            return false;
        }
        rw->currentHeartbeatPeriod = periodAtStart;
        rw->currentLateJoinerHeartbeatPeriod =
            COMMENDSrw_minTime(rw->currentLateJoinerHeartbeatPeriod, rw->currentHeartbeatPeriod);
    }
    return true;
}
