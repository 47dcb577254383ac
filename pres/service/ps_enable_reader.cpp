// The reader steps of enabling: attach the reader to its type plug-in, read its durable-state
// settings and open their database connection, create its queue (the keyed collator or the
// keyless queue), mark it enabled and fill what the completion announces.
//
// Credentials of the durable state are only handed to the connection pool: they are never
// logged, and the discovery property gets the reader's property list without them. A driver is
// only ever named; a setting that would hand one over as an address is refused.

#include <cstdlib>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_service_internal.h"

const QAVLogMessageTemplate PRES_PS_SERVICE_DRIVER_ADDRESS_REFUSED_s = {
    0x020D6011, "%s refused: the ODBC driver is named by dds.data_reader.state.odbc.driver\n"};

namespace {

constexpr const char *METHOD_NAME = "PRESPsService_enableLocalReaderWithCursor";

constexpr const char *PROPERTY_RESTORE = "dds.data_reader.state.restore";
constexpr const char *PROPERTY_REQUEST_DEPTH = "dds.data_reader.state.persistence_service.request_depth";
constexpr const char *PROPERTY_CHECKPOINT_FREQUENCY = "dds.data_reader.state.checkpoint_frequency";
constexpr const char *PROPERTY_DSN = "dds.data_reader.state.odbc.dsn";
constexpr const char *PROPERTY_USERNAME = "dds.data_reader.state.odbc.username";
constexpr const char *PROPERTY_PASSWORD = "dds.data_reader.state.odbc.password";
constexpr const char *PROPERTY_DRIVER = "dds.data_reader.state.odbc.driver";
constexpr const char *PROPERTY_DRIVER_ADDRESS = "dds.data_reader.state.odbc.driver_ptr";
constexpr const char *PROPERTY_FILTER_REDUNDANT = "dds.data_reader.state.filter_redundant_samples";
constexpr const char *PROPERTY_FILTER_OLD = "dds.data_reader.state.filter_old_samples";
constexpr const char *PROPERTY_INSTANCE_ORDER = "dds.data_reader.queue.instance_order_access_kind";
constexpr const char *PROPERTY_REPLACE_NOT_ALIVE = "dds.data_reader.queue.replace_not_alive_empty_instances";

// Kinds judged on the low six bits of the object id.
bool PRESPsEnableReader_isKeyless(uint32_t kind) {
    return kind == 0x03 || kind == 0x04 || kind == 0x3c;
}
bool PRESPsEnableReader_isUnlinked(uint32_t kind) {
    return kind == 0x3c || kind == 0x3d;
}
bool PRESPsEnableReader_hasDurableState(uint32_t kind) {
    return kind == 0x04 || kind == 0x07;
}

// Reader list first, then the participant's.
struct PRESPsEnableReaderProperties {
    const PRESSequenceProperty *reader;
    const PRESSequenceProperty *participant;

    const char *text(const char *name) const {
        return PRESSequenceProperty_getValueWithFallback(participant, reader, name);
    }
    // An unparsable value counts as absent.
    int32_t boolean(const char *name, int32_t absent) const {
        int32_t value = absent;
        return PRESSequenceProperty_getBooleanValueWithFallback(participant, reader, &value, name) ? value
                                                                                                   : absent;
    }
    // Read as atoi does: no digits give 0.
    int32_t decimal(const char *name, int32_t absent) const {
        const char *value = text(name);
        return value == nullptr ? absent : static_cast<int32_t>(atoi(value));
    }
};

// The durable state and its connection; false only for a refused setting.
bool PRESPsEnableReader_durableState(PRESReaderQueueDurableState *state,
                                     PRESOdbcDatabaseConnection **connection,
                                     const PRESPsServiceReaderRW *reader, uint32_t kind,
                                     const PRESPsEnableReaderProperties &properties) {
    *state = PRESReaderQueueDurableState{0, 0, 0, 0, 1};
    *connection = nullptr;
    if (!PRESPsEnableReader_hasDurableState(kind)) {
        return true;
    }
    if (properties.text(PROPERTY_DRIVER_ADDRESS) != nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PS_SERVICE_DRIVER_ADDRESS_REFUSED_s,
                          PROPERTY_DRIVER_ADDRESS);
        return false;
    }
    state->restore = properties.boolean(PROPERTY_RESTORE, 1);
    state->requestDepth = properties.decimal(PROPERTY_REQUEST_DEPTH, 0);
    state->checkpointFrequency = properties.decimal(PROPERTY_CHECKPOINT_FREQUENCY, 1);
    if (state->checkpointFrequency < 1) {
        state->checkpointFrequency = 1;
    }
    const char *dsn = properties.text(PROPERTY_DSN);
    if (dsn == nullptr) {
        state->restore = 0;
    } else {
        *connection = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            reader->connectionGroup, dsn, properties.text(PROPERTY_USERNAME),
            properties.text(PROPERTY_PASSWORD), nullptr, properties.text(PROPERTY_DRIVER));
        if (*connection == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "ODBC database connection");
            state->restore = 0;
        }
    }
    state->filterRedundantSamples = properties.boolean(PROPERTY_FILTER_REDUNDANT, 1);
    state->filterOldSamples = properties.boolean(PROPERTY_FILTER_OLD, 0);
    return true;
}

void PRESPsEnableReader_fillQos(PRESReaderQueueQos *qos, const PRESPsServiceReaderRW *reader) {
    qos->maxQueryConditionFilters = reader->readerResourceLimits.maxQueryConditionFilters;
    qos->reliability = reader->reliable != 0 ? 2 : 1;
    qos->presentation = reader->groupPresentation;
    qos->deadlinePeriod = reader->deadline;
    qos->ownershipKind = reader->ownershipKind;
    qos->destinationOrder[0] = reader->destinationOrder.kind;
    qos->destinationOrder[1] = reader->destinationOrder.accessScope;
    qos->sourceTimestampTolerance = reader->destinationOrder.sourceTimestampTolerance;
    qos->minimumSeparation = reader->timeBasedFilterMinimumSeparation;
    qos->history[0] = reader->history.kind;
    qos->history[1] = reader->history.refilterKind;
    qos->history[2] = reader->history.depth;
    qos->autopurgeNoWriterSamplesDelay = reader->autopurgeNoWriterSamplesDelay;
    qos->autopurgeDisposedSamplesDelay = reader->autopurgeDisposedSamplesDelay;
    qos->durability[0] = reader->durability.kind;
    qos->durability[1] = reader->durability.directCommunication;
    qos->serviceKind = reader->serviceKind;
    qos->typeSupportData = reader->typeSupportData;
}

// What both queue properties share.
template <typename Property>
void PRESPsEnableReader_initializeCommon(Property *property, const PRESPsServiceEndpointEnabling *enabling,
                                         const PRESPsServiceReaderRW *reader,
                                         const PRESReaderQueueDurableState &state) {
    const PRESPsReaderResourceLimitsQosPolicy &limits = reader->readerResourceLimits;
    property->guid = enabling->guid;
    property->virtualGuid = reader->virtualGuid;
    property->samples = {reader->resourceLimits.initialSamples, reader->resourceLimits.maxSamples, -1};
    property->maxSamplesPerRemoteWriter = limits.maxSamplesPerRemoteWriter;
    property->remoteWriters = {limits.initialRemoteWriters, limits.maxRemoteWriters,
                               limits.remoteWritersIncrement};
    property->notSet3[0] = 2;
    property->notSet3[1] = -1;
    property->notSet3[2] = -1;
    property->infos = {limits.initialInfos, limits.maxInfos, limits.infosIncrement};
    property->outstandingReads = {limits.initialOutstandingReads, limits.maxOutstandingReads,
                                  limits.outstandingReadsIncrement};
    property->maxSamplesPerRead = limits.maxSamplesPerRead;
    PRESPsEnableReader_fillQos(&property->qos, reader);
    property->durableState = state;
}

bool PRESPsEnableReader_createQueue(PRESPsService *service, const PRESPsServiceEndpointEnabling *enabling,
                                    PRESPsServiceReaderRW *reader, void *endpointData,
                                    const PRESReaderQueueDurableState &state,
                                    PRESOdbcDatabaseConnection *connection,
                                    const PRESPsEnableReaderProperties &properties) {
    const uint32_t kind = enabling->entityKind & 0x3fu;
    QAVClock *clock = service->facade->clock;
    if (PRESPsEnableReader_isKeyless(kind)) {
        PRESPsReaderQueueProperty property = {};
        PRESPsEnableReader_initializeCommon(&property, enabling, reader, state);
        reader->queue =
            PRESPsReaderQueue_new(&property, reader->typePlugin, endpointData, clock,
                                  reader->contentFilterPolicy, service->readerQueueValue, connection);
        if (reader->queue == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "ReaderQueue");
            return false;
        }
        return true;
    }
    const PRESPsResourceLimitsQosPolicy &limits = reader->resourceLimits;
    PRESCstReaderCollatorProperty property = {};
    PRESPsEnableReader_initializeCommon(&property, enabling, reader, state);
    property.maxSamplesPerInstance = limits.maxSamplesPerInstance;
    property.instanceHashBuckets = limits.instanceHashBuckets;
    property.instances = {limits.initialInstances, limits.maxInstances, -1};
    const PRESPsReaderResourceLimitsQosPolicy &readerLimits = reader->readerResourceLimits;
    property.totalInstances = property.instances;
    if (readerLimits.maxTotalInstances != 0) {
        property.totalInstances.max = readerLimits.maxTotalInstances;
    }
    property.remoteWritersPerInstance = {readerLimits.initialRemoteWritersPerInstance,
                                         readerLimits.maxRemoteWritersPerInstance,
                                         readerLimits.remoteWritersPerInstanceIncrement};
    property.virtualWritersPerInstance = {readerLimits.initialRemoteVirtualWritersPerInstance,
                                          readerLimits.maxRemoteVirtualWritersPerInstance,
                                          readerLimits.remoteVirtualWritersPerInstanceIncrement};
    const char *order = properties.text(PROPERTY_INSTANCE_ORDER);
    property.instanceOrderByKeyHash = order != nullptr && strcmp(order, "BY_KEY_HASH") == 0 ? 1 : 0;
    property.propagateDisposeOfUnregisteredInstances = reader->propagateDisposeOfUnregisteredInstances;
    property.replaceNotAliveEmptyInstances = properties.boolean(PROPERTY_REPLACE_NOT_ALIVE, 0);
    reader->collator =
        PRESCstReaderCollator_new(&property, reader->typePlugin, endpointData, clock,
                                  reader->contentFilterPolicy, service->readerQueueValue, connection);
    if (reader->collator == nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "ReaderCollator");
        return false;
    }
    return true;
}

bool PRESPsEnableReader_isCredential(const char *name) {
    return strcmp(name, PROPERTY_USERNAME) == 0 || strcmp(name, PROPERTY_PASSWORD) == 0;
}

// The reader's property list as discovery may see it: without the durable state's credentials.
// A list with credentials is copied into a heap block the enabling frees.
bool PRESPsEnableReader_announcedPropertyList(PRESSequenceProperty *announced,
                                              const PRESSequenceProperty &list,
                                              PRESPsServiceEndpointEnabling *enabling) {
    *announced = list;
    int32_t kept = 0;
    for (int32_t i = 0; i < list.length; ++i) {
        kept += PRESPsEnableReader_isCredential(list.entries[i].name) ? 0 : 1;
    }
    if (kept == list.length) {
        return true;
    }
    void **slot = nullptr;
    for (void *&temporary : enabling->temporaries) {
        if (temporary == nullptr) {
            slot = &temporary;
            break;
        }
    }
    PRESProperty *entries = nullptr;
    if (slot == nullptr ||
        (kept > 0 && QAVOsapiHeap_allocateArray(&entries, kept, PRESProperty) == nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy property list");
        return false;
    }
    *slot = entries;
    int32_t j = 0;
    for (int32_t i = 0; i < list.length; ++i) {
        if (!PRESPsEnableReader_isCredential(list.entries[i].name)) {
            entries[j++] = list.entries[i];
        }
    }
    announced->maximum = kept;
    announced->length = kept;
    announced->entries = entries;
    return true;
}

// What the completion announces of the enabled reader.
bool PRESPsEnableReader_fillDiscoveryProperty(PRESPsService *service, PRESPsServiceEndpointEnabling *enabling,
                                              PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    PRESPsReaderProperty &property = enabling->readerProperty;
    PRESPsServiceReaderRO_copyToProperty(enabling->readOnlyArea, &property);
    PRESPsServiceReaderRW_copyToProperty(reader, service, &property);
    property.userData = reader->userData;
    if (!PRESPsEnableReader_announcedPropertyList(&property.propertyList, reader->propertyList, enabling)) {
        return false;
    }
    property.contentFilter = reader->contentFilter;
    if (!PRESParticipant_copyStringsFromTopicType(service->participant, enabling->topicName,
                                                  (int32_t)sizeof(enabling->topicName), enabling->typeName,
                                                  (int32_t)sizeof(enabling->typeName), nullptr,
                                                  &reader->handle->topicTypeWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    property.topicName = enabling->topicName;
    property.typeName = enabling->typeName;
    property.groupObjectId = enabling->key->groupObjectId;
    if (!PRESParticipant_copyTopicDataFromLocalTopic(service->participant, &property.topicData,
                                                     &reader->handle->topicWR, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    property.groupData = *enabling->groupData;
    const REDAWeakReference &partition = *enabling->groupPartitionWR;
    if (!PRESPsService_isNoPartition(&partition)) {
        property.partition.maximum = (int32_t)sizeof(enabling->partition);
        property.partition.buffer = enabling->partition;
        if (!PRESPsQosTable_copyPartitionString(service, &property.partition, &partition, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy partition");
            return false;
        }
    }
    property.typeCode = reader->typePlugin != nullptr ? reader->typePlugin->typeCode : nullptr;
    property.disablePositiveAcks = reader->disablePositiveAcks;
    return true;
}

}  // namespace

bool PRESPsService_enableLocalReaderWithCursor(PRESPsService *service,
                                               PRESPsServiceEndpointEnabling *enabling, REDACursor *,
                                               PRESPsServiceReaderRW *reader, REDAWorker *worker) {
    const uint32_t kind = enabling->entityKind & 0x3fu;
    const bool unlinked = PRESPsEnableReader_isUnlinked(kind);
    const PRESPsEnableReaderProperties properties = {&reader->propertyList,
                                                     &service->participant->property.propertyList};

    PRESTypePluginEndpointInfo info = {};
    PRESPsService_initializeEndpointInfo(&info, enabling->endpointClass, &enabling->guid,
                                         &reader->propertyList, reader->typeSupportData,
                                         reader->handle->userObject);
    info.initialSamples = reader->resourceLimits.initialSamples;
    info.maxSamples = reader->resourceLimits.maxSamples;
    info.keyPoolEnabled = PRESPsEnableReader_isKeyless(kind) ? 0 : 1;
    info.initialKeys = reader->resourceLimits.initialInstances;
    info.maxKeys = reader->resourceLimits.maxInstances;
    void *endpointData = nullptr;
    if (!PRESPsService_attachEndpointToTypePlugin(service, reader->typePlugin, &reader->handle->topicWR,
                                                  &info, &endpointData, METHOD_NAME, worker)) {
        return false;
    }
    reader->endpointData = endpointData;
    reader->attached = 1;

    PRESReaderQueueDurableState state;
    PRESOdbcDatabaseConnection *connection = nullptr;
    if (!PRESPsEnableReader_durableState(&state, &connection, reader, kind, properties)) {
        return false;
    }
    if (!PRESPsEnableReader_createQueue(service, enabling, reader, endpointData, state, connection,
                                        properties)) {
        return false;
    }

    reader->counters[0] = 0;
    reader->counters[1] = 0;
    reader->counters[2] = 0;
    if (reader->queue != nullptr) {
        PRESPsReaderQueue_startDeadline(reader->queue, &enabling->enableTime);
    }
    reader->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    if (unlinked) {
        enabling->announce = false;
        return true;
    }
    enabling->announce = true;
    if (!PRESPsEnableReader_fillDiscoveryProperty(service, enabling, reader, worker)) {
        return false;
    }
    enabling->matched = (reader->readerFlags & PRES_PS_SERVICE_ENDPOINT_FLAG_MATCHED) != 0;
    enabling->assertAsRemote = enabling->matched && reader->assertedAsRemote != 0;
    enabling->remoteEndpointProperty = &enabling->readerProperty;
    enabling->livelinessLeaseDuration = reader->liveliness.leaseDuration;
    enabling->livelinessKind = reader->liveliness.kind;
    return true;
}
