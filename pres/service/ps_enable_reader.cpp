// The reader steps of enabling: attach the reader to its type plug-in, read its durable-state
// settings and open their database connection, create its queue (the keyed collator or the
// keyless queue), create the reliability-engine readers samples arrive through (anonymous,
// strict reliable or best effort), mark it enabled and fill what the completion announces.
//
// Credentials of the durable state are only handed to the connection pool: they are never
// logged, and the discovery property gets the reader's property list without them. A driver is
// only ever named; a setting that would hand one over as an address is refused.

#include <cstdlib>
#include <cstring>
#include <utility>

#include "commend/facade/facade.h"
#include "commend/reader/reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "pres/participant/participant.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/topic.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "wire/cdr/type_plugin.h"

// The argument is the name of the refused property. Its value is never passed to the log.
const QAVLogMessageTemplate PRES_PS_SERVICE_DRIVER_ADDRESS_REFUSED_s = {
    0x020D6011, "%s refused: the ODBC driver is named by dds.data_reader.state.odbc.driver\n"};
// The argument is the data source name from the reader's settings. User name and password are not
// part of the message, and the reader goes on being enabled after it.
const QAVLogMessageTemplate PRES_PS_SERVICE_DURABLE_STATE_UNAVAILABLE_s = {
    0x020D6012,
    "durable reader state unavailable: the reader names the data source %s, but the ODBC durable "
    "state is not linked into this program (link Vorn::odbc_history, or pkg-config "
    "vorn-odbc-history; the libraries hold it when built where unixODBC's headers are found); the "
    "reader runs without it\n"};

// Goes through the three references a reader can hold and asks the matching engine to destroy its
// reader by object id. A destroyed reader's reference is reset, so a second call finds nothing
// left to do. That lets the rollback of a failed enabling and a later destruction both use it.
void PRESPsService_destroyEngineReaders(PRESPsService *service, PRESPsServiceReaderRW *reader,
                                        MIGEntityId objectId, REDAWorker *worker) {
    // The pairs hold the addresses of the reader's own fields, so the reset inside the loop
    // reaches the reader and not a copy.
    const std::pair<REDAWeakReference *, COMMENDReaderService *> engines[] = {
        {&reader->anonymousReaderWR, service->anonReaderService},
        {&reader->reliableReaderWR, service->srReaderService},
        {&reader->bestEffortReaderWR, service->beReaderService}};
    for (const auto &[readerWR, engine] : engines) {
        // A non-null manager marks a reference that createReader has filled. Engines the reader
        // never used are skipped, which covers an enabling that stopped halfway.
        if (readerWR->manager != nullptr && engine != nullptr) {
            // The result is dropped and the reference reset in any case, so the reader never keeps
            // a reference after asking for its destruction.
            engine->destroyReader(engine, objectId, worker);
            *readerWR = REDA_WEAK_REFERENCE_INVALID;
        }
    }
}

namespace {

// The helpers below log under this one name too, so a message shows which enabling failed and its
// text shows the step.
constexpr const char *METHOD_NAME = "PRESPsService_enableLocalReaderWithCursor";

// Most of these names are looked up in the reader's list and then in the participant's. The two
// preemptive NACK names are the exception: each is read from one list only.
constexpr const char *PROPERTY_RESTORE = "dds.data_reader.state.restore";
constexpr const char *PROPERTY_REQUEST_DEPTH = "dds.data_reader.state.persistence_service.request_depth";
constexpr const char *PROPERTY_CHECKPOINT_FREQUENCY = "dds.data_reader.state.checkpoint_frequency";
constexpr const char *PROPERTY_DSN = "dds.data_reader.state.odbc.dsn";
constexpr const char *PROPERTY_USERNAME = "dds.data_reader.state.odbc.username";
constexpr const char *PROPERTY_PASSWORD = "dds.data_reader.state.odbc.password";
constexpr const char *PROPERTY_DRIVER = "dds.data_reader.state.odbc.driver";
// Only looked up to be refused: the presence of this name in either list fails the enabling of a
// reader with durable state.
constexpr const char *PROPERTY_DRIVER_ADDRESS = "dds.data_reader.state.odbc.driver_ptr";
constexpr const char *PROPERTY_FILTER_REDUNDANT = "dds.data_reader.state.filter_redundant_samples";
constexpr const char *PROPERTY_FILTER_OLD = "dds.data_reader.state.filter_old_samples";
constexpr const char *PROPERTY_INSTANCE_ORDER = "dds.data_reader.queue.instance_order_access_kind";
constexpr const char *PROPERTY_REPLACE_NOT_ALIVE = "dds.data_reader.queue.replace_not_alive_empty_instances";
constexpr const char *PROPERTY_LARGE_DATA_FORMAT = "dds.data_reader.protocol.use_43_large_data_format";
constexpr const char *PROPERTY_INTER_PARTICIPANT_PREEMPTIVE_NACK =
    "dds.participant.inter_participant_data_reader.protocol.disable_preemptive_nack";
constexpr const char *PROPERTY_PREEMPTIVE_NACK = "dds.data_reader.protocol.disable_preemptive_nack";

// The participant's inter-participant reader, whose preemptive NACK is a participant setting.
constexpr MIGEntityId PRES_INTER_PARTICIPANT_READER_OBJECT_ID = 0x000200C7;
// A type plug-in's key kind of discovery data: its readers always send preemptive NACKs.
constexpr int32_t PRES_TYPE_PLUGIN_KEY_KIND_DISCOVERY = 1;
// The engine word a reliable reader sets in place of its protocol flag.
constexpr int32_t PRES_RELIABLE_READER_ENGINE_WORD = 0x7fffffff;
// What a fragment buffer keeps besides the sample, by whether the reader expects inline QoS.
constexpr int32_t PRES_FRAGMENT_OVERHEAD_WITH_INLINE_QOS = 412;
constexpr int32_t PRES_FRAGMENT_OVERHEAD = 436;

// Kinds judged on the low six bits of the object id.
bool PRESPsEnableReader_isKeyless(uint32_t kind) {
    // Callers pass the kind already masked with 0x3f, so the two top bits play no part: 0xC4
    // becomes 0x04 and is keyless, 0xC7 becomes 0x07 and is keyed.
    return kind == 0x03 || kind == 0x04 || kind == 0x3c;
}
// Both kinds still get a queue, 0x3c the keyless one and 0x3d the collator. They get no engine
// readers and are not announced.
bool PRESPsEnableReader_isUnlinked(uint32_t kind) {
    return kind == 0x3c || kind == 0x3d;
}
// For any other kind the durable-state properties are not even read, so they can neither open a
// connection nor fail the enabling.
bool PRESPsEnableReader_hasDurableState(uint32_t kind) {
    return kind == 0x04 || kind == 0x07;
}

// Reader list first, then the participant's.
struct PRESPsEnableReaderProperties {
    // Both pointers are borrowed from the reader and the participant, which must outlive this
    // object. It is built on the stack for one enabling.
    const PRESSequenceProperty *reader;
    const PRESSequenceProperty *participant;

    // The callers take a null result as "set in neither list". Note the argument order of the
    // lookup: the participant's list comes first although the reader's entry wins.
    const char *text(const char *name) const {
        return PRESSequenceProperty_getValueWithFallback(participant, reader, name);
    }
    // An unparsable value counts as absent.
    int32_t boolean(const char *name, int32_t absent) const {
        // The lookup works on a local value, and that value counts only when the lookup succeeds.
        // Whatever a failed parse may have written is thus dropped in favour of the caller's
        // default.
        int32_t value = absent;
        return PRESSequenceProperty_getBooleanValueWithFallback(participant, reader, &value, name) ? value
                                                                                                   : absent;
    }
    // One list only.
    int32_t readerBoolean(const char *name, int32_t absent) const {
        int32_t value = absent;
        return PRESSequenceProperty_getBooleanValue(reader, &value, name) ? value : absent;
    }
    // Looks at the participant's list alone, so an entry of the same name on a reader has no
    // effect.
    int32_t participantBoolean(const char *name, int32_t absent) const {
        int32_t value = absent;
        return PRESSequenceProperty_getBooleanValue(participant, &value, name) ? value : absent;
    }
    // Read as atoi does: no digits give 0.
    int32_t decimal(const char *name, int32_t absent) const {
        // Absent and unparsable differ here, unlike for the booleans: a missing name gives the
        // caller's default, "abc" gives 0 and "12abc" gives 12. Callers with a lower bound must
        // apply it themselves.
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
    // Such a reader keeps the initial state set above and has no connection, which still counts as
    // success.
    if (!PRESPsEnableReader_hasDurableState(kind)) {
        return true;
    }
    // Tested before anything else is read or opened, so a refusal leaves no connection behind.
    // Presence is enough: the value is not looked at.
    if (properties.text(PROPERTY_DRIVER_ADDRESS) != nullptr) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PS_SERVICE_DRIVER_ADDRESS_REFUSED_s,
                          PROPERTY_DRIVER_ADDRESS);
        return false;
    }
    // Restoring is the default, but it needs a database. Each path below that ends without a
    // connection sets it back to 0.
    state->restore = properties.boolean(PROPERTY_RESTORE, 1);
    state->requestDepth = properties.decimal(PROPERTY_REQUEST_DEPTH, 0);
    state->checkpointFrequency = properties.decimal(PROPERTY_CHECKPOINT_FREQUENCY, 1);
    // Raises every value below 1, so "0", "-5" and a text without digits all end as 1.
    if (state->checkpointFrequency < 1) {
        state->checkpointFrequency = 1;
    }
    const char *dsn = properties.text(PROPERTY_DSN);
    // Without a data source the reader simply was not set up for stored state, so this case is not
    // logged.
    if (dsn == nullptr) {
        state->restore = 0;
    } else if (reader->connectionGroup == nullptr) {
        // The data source is named but there is no connection group to open it with. The reader is
        // still enabled, only without stored state, so the message is the one sign of it.
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &PRES_PS_SERVICE_DURABLE_STATE_UNAVAILABLE_s, dsn);
        state->restore = 0;
    } else {
        *connection = PRESPsService_getDurableStateClass()->assertDatabaseConnection(
            reader->connectionGroup, dsn, properties.text(PROPERTY_USERNAME),
            properties.text(PROPERTY_PASSWORD), nullptr, properties.text(PROPERTY_DRIVER));
        // A database that cannot be opened does not fail the enabling either. The message names
        // neither the data source nor the credentials.
        if (*connection == nullptr) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "ODBC database connection");
            state->restore = 0;
        }
    }
    // Read whether or not a connection was made, because the queue is given the whole state in
    // both cases.
    state->filterRedundantSamples = properties.boolean(PROPERTY_FILTER_REDUNDANT, 1);
    state->filterOldSamples = properties.boolean(PROPERTY_FILTER_OLD, 0);
    return true;
}

// Translates the reader's policies into the form both queues take. Several policies become plain
// arrays there, so the index decides the meaning and the order of these assignments' targets must
// be kept.
void PRESPsEnableReader_fillQos(PRESReaderQueueQos *qos, const PRESPsServiceReaderRW *reader) {
    qos->maxQueryConditionFilters = reader->readerResourceLimits.maxQueryConditionFilters;
    // The queue counts reliability from 1: 1 is best effort and 2 is reliable, while the reader
    // holds a plain flag.
    qos->reliability = reader->reliable != 0 ? 2 : 1;
    qos->presentation = reader->groupPresentation;
    qos->deadlinePeriod = reader->deadline;
    qos->ownershipKind = reader->ownershipKind;
    qos->destinationOrder[0] = reader->destinationOrder.kind;
    qos->destinationOrder[1] = reader->destinationOrder.accessScope;
    qos->sourceTimestampTolerance = reader->destinationOrder.sourceTimestampTolerance;
    qos->minimumSeparation = reader->timeBasedFilterMinimumSeparation;
    // History goes in as kind, refilter kind and depth, in that order. The depth is at index 2,
    // not 1.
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

// The bound of the reader's original-writer records: never below what the reader's own limits
// let it match (each remote writer, each virtual writer of an instance), else the default.
int32_t PRESPsEnableReader_maxVirtualWriters(const PRESPsReaderResourceLimitsQosPolicy &limits) {
    // The result is the largest of the default and the two limits. A limit smaller than the
    // default leaves the default in place.
    int32_t bound = PRES_PS_READER_VIRTUAL_WRITERS_MAX_DEFAULT;
    for (const int32_t limit : {limits.maxRemoteWriters, limits.maxRemoteVirtualWritersPerInstance}) {
        if (limit > bound) {
            bound = limit;
        }
    }
    return bound;
}

// What both queue properties share.
template <typename Property>
void PRESPsEnableReader_initializeCommon(Property *property, const PRESPsServiceEndpointEnabling *enabling,
                                         const PRESPsServiceReaderRW *reader,
                                         const PRESReaderQueueDurableState &state) {
    // The function is a template because the two property types are separate: it compiles only
    // while both keep these members under the same names. What only the collator needs is added by
    // the caller.
    const PRESPsReaderResourceLimitsQosPolicy &limits = reader->readerResourceLimits;
    property->guid = enabling->guid;
    property->virtualGuid = reader->virtualGuid;
    // The triples are ordered initial, maximum, increment. The sample limits have no increment
    // setting of their own, so -1 is put there.
    property->samples = {reader->resourceLimits.initialSamples, reader->resourceLimits.maxSamples, -1};
    property->maxSamplesPerRemoteWriter = limits.maxSamplesPerRemoteWriter;
    property->remoteWriters = {limits.initialRemoteWriters, limits.maxRemoteWriters,
                               limits.remoteWritersIncrement};
    // Starts at 2 records. The maximum is derived from the writer limits, as no setting of the
    // reader names it directly.
    property->virtualWriters = {2, PRESPsEnableReader_maxVirtualWriters(limits), -1};
    property->infos = {limits.initialInfos, limits.maxInfos, limits.infosIncrement};
    property->outstandingReads = {limits.initialOutstandingReads, limits.maxOutstandingReads,
                                  limits.outstandingReadsIncrement};
    property->maxSamplesPerRead = limits.maxSamplesPerRead;
    PRESPsEnableReader_fillQos(&property->qos, reader);
    property->durableState = state;
}

// Sets either reader->queue or reader->collator, chosen by the kind, and leaves the other as it
// was. Later steps tell the two sorts of reader apart by which pointer is set. On failure the
// pointer is null and false is returned.
bool PRESPsEnableReader_createQueue(PRESPsService *service, const PRESPsServiceEndpointEnabling *enabling,
                                    PRESPsServiceReaderRW *reader, void *endpointData,
                                    const PRESReaderQueueDurableState &state,
                                    PRESOdbcDatabaseConnection *connection,
                                    const PRESPsEnableReaderProperties &properties) {
    // Drops the two top bits of the object kind, so 0xC7 is treated as 0x07 and gets the collator.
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
    // Starts zeroed, so a member that neither the common part nor the lines below fill is 0.
    PRESCstReaderCollatorProperty property = {};
    PRESPsEnableReader_initializeCommon(&property, enabling, reader, state);
    property.maxSamplesPerInstance = limits.maxSamplesPerInstance;
    property.instanceHashBuckets = limits.instanceHashBuckets;
    property.instances = {limits.initialInstances, limits.maxInstances, -1};
    const PRESPsReaderResourceLimitsQosPolicy &readerLimits = reader->readerResourceLimits;
    // Total instances follow the instance limits unless a separate maximum is given, and then only
    // the maximum changes. With initial 32, maximum 100 and a total of 0 the result is {32, 100,
    // -1}; with a total of 500 it is {32, 500, -1}.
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
    // The comparison is exact and case-sensitive. A missing property and any other text both give
    // 0, without a message.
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

// The engine property before the reader's settings are put in.
COMMENDReaderProperty PRESPsEnableReader_initialEngineProperty() {
    // Some of these values are only starting points: the ack period and furtherValue2 are always
    // replaced by the reader's settings before an engine sees them. The heartbeat suppression time
    // stays unless the reader is reliable.
    COMMENDReaderProperty property;
    // Everything not named below is 0, among it the large data format and preemptive NACK
    // settings, which the anonymous reader is created with unchanged.
    memset(&property, 0, sizeof(property));
    property.fragmentedSampleTable = {4, 1024, 2, 256, -1, -1};
    property.periodicAckPeriod = {5, 0};
    property.furtherValue2 = 10;
    // The second number counts fractions of 2^32 of a second: 0x08000000 is 2^27, and 2^27 / 2^32
    // is 1/32 s.
    property.heartbeatSuppressionDuration = {0, 0x08000000};  // 31.25 ms
    return property;
}

// The largest serialized sample over every encapsulation the reader's own locators name, or
// for encapsulation 1 when they name none (or every size is 0).
uint32_t PRESPsEnableReader_largestSampleSize(const PRESPsServiceReaderRW *reader, void *endpointData) {
    // Without a plug-in that can tell sizes the answer is 0, which the caller then uses as the
    // sample size.
    const PRESTypePlugin *plugin = reader->typePlugin;
    if (plugin == nullptr || plugin->getSerializedSampleMaxSize == nullptr) {
        return 0;
    }
    uint32_t largest = 0;
    for (const PRESLocatorQosPolicy *list : {&reader->unicastLocators.locators, &reader->multicastLocators}) {
        // The count is brought into the range of the fixed array: a negative one gives no
        // locators, one above the capacity gives the capacity. The loop therefore never reads past
        // the array.
        const int32_t count = list->count < 0 ? 0
                              : list->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  ? PRES_LOCATOR_QOS_POLICY_MAX_COUNT
                                  : list->count;
        for (int32_t i = 0; i < count; ++i) {
            const QAVNetioLocator &locator = list->locators[i];
            // The same clamp as for the locators, as each locator has its own fixed array of
            // encapsulations.
            const int32_t encapsulations =
                locator.encapsulationCount < 0 ? 0
                : locator.encapsulationCount > QAVNetioLocator_ENCAPSULATION_COUNT_MAX
                    ? QAVNetioLocator_ENCAPSULATION_COUNT_MAX
                    : locator.encapsulationCount;
            for (int32_t j = 0; j < encapsulations; ++j) {
                // The size of a sample can depend on its encapsulation, and one buffer size has to
                // serve all those named. So the maximum is kept, and the order of the lists does
                // not matter.
                const uint32_t size =
                    plugin->getSerializedSampleMaxSize(endpointData, 1, locator.encapsulations[j], 0);
                largest = size > largest ? size : largest;
            }
        }
    }
    if (largest == 0) {
        largest = plugin->getSerializedSampleMaxSize(endpointData, 1, 1, 0);
    }
    return largest;
}

// Step by step what every engine reader of the reader is created with.
bool PRESPsEnableReader_fillEngineProperty(COMMENDReaderProperty *property, PRESPsService *service,
                                           const PRESPsServiceEndpointEnabling *enabling,
                                           const PRESPsServiceReaderRW *reader, void *endpointData,
                                           int32_t requestDepth, REDAWorker *worker) {
    // Builds the settings in layers: the initial property, then the reader's limits, its locators
    // and its protocol settings. The order matters where a later line replaces an initial value.
    // The result fits the anonymous reader as it is; the caller adjusts it for the reliable and
    // best-effort ones.
    const PRESPsReaderResourceLimitsQosPolicy &limits = reader->readerResourceLimits;
    *property = PRESPsEnableReader_initialEngineProperty();
    property->transportPriority = reader->transportPriority;
    static_assert(sizeof(property->transportAliases.value) == sizeof(reader->transportAliasList),
                  "the engine takes the reader's alias list whole");
    // The copy takes its length from the reader's list, and the assertion above makes the build
    // fail if the two sizes ever differ.
    memcpy(property->transportAliases.value, reader->transportAliasList, sizeof(reader->transportAliasList));
    // The reader's limit says "disabled" and the engine's field says "enabled", so the value is
    // inverted here.
    property->fragmentReassembly = limits.disableFragmentationSupport == 0 ? 1 : 0;
    COMMENDFragmentedSampleTableProperty &fragments = property->fragmentedSampleTable;
    fragments.initialFragmentedSamples = limits.initialFragmentedSamples;
    fragments.maxFragmentedSamples = limits.maxFragmentedSamples;
    fragments.maxFragmentedSamplesPerTable = limits.maxFragmentedSamplesPerRemoteWriter;
    // The writer chooses its fragment size (a peer may cut 1 MB into 1344-octet pieces), so a count
    // of fragments says nothing of what a sample costs: the engine refuses a sample by its size (the
    // pooled buffer, or the heap cap) and takes one pooled bitmap block per 256 fragments as the
    // sample needs them. limits.maxFragmentsPerSample thus never refuses a sample the type allows.
    fragments.maxFragmentsPerSample = -1;
    // Pooled buffers need a size fixed in advance, hence the query of the largest sample. With
    // dynamic allocation the two sizes keep their initial values.
    if (limits.dynamicallyAllocateFragmentedSamples == 0) {
        // A sample too large for a pooled buffer is reassembled in heap buffers instead.
        const uint64_t rounded =
            ((uint64_t)PRESPsEnableReader_largestSampleSize(reader, endpointData) + 3u) & ~(uint64_t)3u;
        // The size is rounded up to a multiple of 4: 1001 becomes 1004, and 1004 stays. The sum is
        // done in 64 bits because 0xFFFFFFFF + 3 would wrap to 2 in 32 bits and pass as a tiny
        // size; here it exceeds INT32_MAX and gives -1. The largest size kept is 2147483644.
        fragments.sampleDataSize = rounded > (uint64_t)INT32_MAX ? -1 : (int32_t)rounded;
        fragments.sampleInlineQosSize =
            reader->expectsInlineQos != 0 ? PRES_FRAGMENT_OVERHEAD_WITH_INLINE_QOS : PRES_FRAGMENT_OVERHEAD;
    }
    property->furtherValue = reader->expectsInlineQos;
    const MIGEntityId objectId = enabling->guid.objectId;
    // One function fills both lists, told apart by the mode and the target arrays. The multicast
    // list is only tried once the unicast one succeeded, and either failure ends the enabling.
    if (!PRESParticipant_fillLocalEndpointUnicastLocator(
            service->participant, &property->unicastLocatorCount, property->unicastLocators,
            &reader->unicastLocators.locators, objectId, PRES_PARTICIPANT_LOCATOR_MODE_UNICAST, worker) ||
        !PRESParticipant_fillLocalEndpointUnicastLocator(
            service->participant, &property->multicastLocatorCount, property->multicastLocators,
            &reader->multicastLocators, objectId, PRES_PARTICIPANT_LOCATOR_MODE_MULTICAST, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "fillEndpointLocator");
        return false;
    }
    // Replaces the 5 second period of the initial property.
    property->periodicAckPeriod = reader->nackPeriod;
    // Holds for the anonymous and best-effort readers. A reliable reader gets another word in its
    // place before it is created.
    property->furtherValue2 = reader->protocolFlag;
    property->requestDepth = requestDepth;
    return true;
}

// The engine readers samples arrive through: an anonymous one (flags bit 1) and a strict
// reliable or best-effort one (flags bit 0); a reader with neither bit gets none.
bool PRESPsEnableReader_createEngineReaders(PRESPsService *service,
                                            const PRESPsServiceEndpointEnabling *enabling,
                                            PRESPsServiceReaderRW *reader, void *endpointData,
                                            int32_t requestDepth,
                                            const PRESPsEnableReaderProperties &properties,
                                            REDAWorker *worker) {
    // One property serves both creations below. The anonymous reader is created first from its
    // plain form; the later changes are meant for the second reader only, so they must stay after
    // it.
    COMMENDReaderProperty property;
    if (!PRESPsEnableReader_fillEngineProperty(&property, service, enabling, reader, endpointData,
                                               requestDepth, worker)) {
        return false;
    }
    const MIGEntityId objectId = enabling->guid.objectId;
    // A reader whose enabling failed is never enabled, and the destruction of a reader that was
    // never enabled leaves the engine alone: what this step made goes again when it fails.
    struct EngineReaders {
        PRESPsService *service;
        PRESPsServiceReaderRW *reader;
        MIGEntityId objectId;
        REDAWorker *worker;
        // Must be set to true on each successful return. A new success path that forgets it would
        // have its engine readers destroyed on the way out.
        bool done;
        // Runs on every return from the function, so the failure paths need no cleanup of their
        // own. It also removes an anonymous reader when the second engine reader could not be
        // made.
        ~EngineReaders() {
            if (!done) {
                PRESPsService_destroyEngineReaders(service, reader, objectId, worker);
            }
        }
    } made = {service, reader, objectId, worker, false};
    // Every engine reader hands the reader record's weak reference back to the listeners.
    const REDAWeakReference *listenerData = &enabling->endpointWR;
    REDAExclusiveArea *area = enabling->recordExclusiveArea;

    // The two flag bits are tested independently, so a reader with both gets two engine readers
    // under the same object id, each in its own service.
    if ((reader->readerFlags & PRES_ENDPOINT_FLAG_ANONYMOUS) != 0) {
        COMMENDReaderService *anonymous = service->anonReaderService;
        // A missing service is handled like a failed creation. The test must come first, since the
        // call goes through the service pointer.
        if (anonymous == nullptr || !anonymous->createReader(anonymous, &reader->anonymousReaderWR, objectId,
                                                             &service->anonReaderSampleListener, nullptr,
                                                             listenerData, &property, area, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "Reader in anonrService");
            return false;
        }
        // Anonymous samples come from any writer: one remote writer of zero prefix stands for them.
        MIGGuid writerGuid;
        memset(&writerGuid, 0, sizeof(writerGuid));
        writerGuid.objectId = (MIGEntityId)reader->anonymousWord;
        // The writer's handle carries the reader's own record reference, the same one the
        // listeners get.
        const COMMENDPresHandle writerHandle = {*listenerData, 0};
        const int32_t zeroWord = 0;
        // At this point the anonymous reader already exists. If the assertion fails, the guard
        // destroys it again.
        if (!anonymous->assertRemoteWriter(anonymous, objectId, &writerGuid, &writerHandle, nullptr,
                                           &zeroWord, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s,
                              "anonr->assertRemoteWriter");
            return false;
        }
    }
    // A reader that takes no part in matching is complete here, with the anonymous reader or with
    // none.
    if ((reader->readerFlags & PRES_ENDPOINT_FLAG_MATCHED) == 0) {
        made.done = true;
        return true;
    }
    property.use43LargeDataFormat = properties.boolean(PROPERTY_LARGE_DATA_FORMAT, 0);
    const PRESTypePlugin *plugin = reader->typePlugin;
    // The choice is made in this order: the inter-participant reader by its object id, then
    // readers whose plug-in reports the discovery key kind, then all others. In each case 0 leaves
    // preemptive NACKs on, and that is also the default.
    if (objectId == PRES_INTER_PARTICIPANT_READER_OBJECT_ID) {
        property.preemptiveNackDisabled =
            properties.participantBoolean(PROPERTY_INTER_PARTICIPANT_PREEMPTIVE_NACK, 0);
    } else if (plugin != nullptr && plugin->getKeyKind != nullptr &&
               plugin->getKeyKind() == PRES_TYPE_PLUGIN_KEY_KIND_DISCOVERY) {
        property.preemptiveNackDisabled = 0;
    } else {
        // Read from the reader's list alone, so setting this name on the participant does not
        // change its readers.
        property.preemptiveNackDisabled = properties.readerBoolean(PROPERTY_PREEMPTIVE_NACK, 0);
    }
    if (reader->reliable != 0) {
        property.periodicAckPeriod = reader->nackPeriod;
        // Takes the place of the protocol flag that was filled in before.
        property.furtherValue2 = PRES_RELIABLE_READER_ENGINE_WORD;
        // Replaces the initial 31.25 ms, which a best-effort reader keeps.
        property.heartbeatSuppressionDuration = reader->heartbeatSuppressionDuration;
        property.positiveAcksDisabled = reader->disablePositiveAcks;
        COMMENDReaderService *reliable = service->srReaderService;
        if (reliable == nullptr ||
            !reliable->createReader(reliable, &reader->reliableReaderWR, objectId,
                                    &service->readerSampleListener, &service->readerActivityListener,
                                    listenerData, &property, area, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                              "Reader in srrService");
            return false;
        }
        // Returning here keeps the two sorts apart: a matched reader has either a reliable or a
        // best-effort engine reader, never both.
        made.done = true;
        return true;
    }
    COMMENDReaderService *bestEffort = service->beReaderService;
    // The best-effort reader is created with the common settings plus the large data format and
    // preemptive NACK choices made above.
    if (bestEffort == nullptr ||
        !bestEffort->createReader(bestEffort, &reader->bestEffortReaderWR, objectId,
                                  &service->readerSampleListener, &service->readerActivityListener,
                                  listenerData, &property, area, worker)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                          "Reader in berService");
        return false;
    }
    made.done = true;
    return true;
}

// The names must match exactly. A further property that holds a secret has to be added here, or it
// would be announced with the list. The data source and driver names do not count as credentials
// and stay in the announced list.
bool PRESPsEnableReader_isCredential(const char *name) {
    return strcmp(name, PROPERTY_USERNAME) == 0 || strcmp(name, PROPERTY_PASSWORD) == 0;
}

// The reader's property list as discovery may see it: without the durable state's credentials.
// A list with credentials is copied into a heap block the enabling frees.
bool PRESPsEnableReader_announcedPropertyList(PRESSequenceProperty *announced,
                                              const PRESSequenceProperty &list,
                                              PRESPsServiceEndpointEnabling *enabling) {
    *announced = list;
    // A first pass counts what remains, so the block can be allocated at its exact size. Of 5
    // entries with a user name and a password, 3 are kept.
    int32_t kept = 0;
    for (int32_t i = 0; i < list.length; ++i) {
        kept += PRESPsEnableReader_isCredential(list.entries[i].name) ? 0 : 1;
    }
    // Nothing has to be removed, so the announced list goes on sharing the reader's entries and no
    // block is needed.
    if (kept == list.length) {
        return true;
    }
    // A free slot is sought before allocating, so a new block has an owner from the start. With
    // all slots taken the enabling fails instead of leaking the block or announcing the
    // credentials.
    void **slot = nullptr;
    for (void *&temporary : enabling->temporaries) {
        if (temporary == nullptr) {
            slot = &temporary;
            break;
        }
    }
    PRESProperty *entries = nullptr;
    // When the list holds nothing but credentials, kept is 0 and no block is allocated. The
    // announced list is then empty with null entries.
    if (slot == nullptr ||
        (kept > 0 && QAVOsapiHeap_allocateArray(&entries, kept, PRESProperty) == nullptr)) {
        PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy property list");
        return false;
    }
    *slot = entries;
    // The second pass keeps the order of the remaining entries. They are copied as they are, so
    // strings they point to still belong to the reader's list.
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
    // The property lives inside the enabling, and so do the buffers its names point to. The
    // enabling must therefore stay at its address until the completion has used it.
    PRESPsReaderProperty &property = enabling->readerProperty;
    PRESPsServiceReaderRO_copyToProperty(enabling->readOnlyArea, &property);
    PRESPsServiceReaderRW_copyToProperty(reader, service, &property);
    property.userData = reader->userData;
    // Set separately from the general copies so that the stripped list is the one discovery gets.
    if (!PRESPsEnableReader_announcedPropertyList(&property.propertyList, reader->propertyList, enabling)) {
        return false;
    }
    property.contentFilter = reader->contentFilter;
    // The names are copied into the enabling's own buffers because the completion runs later,
    // after the caller has finished its cursors.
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
        // Tells the copy how much room the buffer has, 256 octets. A partition string that cannot
        // be copied fails the enabling.
        property.partition.maximum = (int32_t)sizeof(enabling->partition);
        property.partition.buffer = enabling->partition;
        if (!PRESPsQosTable_copyPartitionString(service, &property.partition, &partition, worker)) {
            PRESPsService_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_ANY_FAILURE_s, "copy partition");
            return false;
        }
    }
    // A reader without a type plug-in is announced without a type code.
    property.typeCode = reader->typePlugin != nullptr ? reader->typePlugin->typeCode : nullptr;
    property.disablePositiveAcks = reader->disablePositiveAcks;
    return true;
}

}  // namespace

// The order is attach, durable state, queue, engine readers, enabled mark, announcement data. Each
// step uses what the one before left in the reader. The cursor is not used here: the reader's
// record is already given as a pointer.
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
    // Keyless readers have no instances to tell apart, so the plug-in needs no key pool for them.
    // The key limits are filled in all the same.
    info.keyPoolEnabled = PRESPsEnableReader_isKeyless(kind) ? 0 : 1;
    info.initialKeys = reader->resourceLimits.initialInstances;
    info.maxKeys = reader->resourceLimits.maxInstances;
    void *endpointData = nullptr;
    if (!PRESPsService_attachEndpointToTypePlugin(service, reader->typePlugin, &reader->handle->topicWR,
                                                  &info, &endpointData, METHOD_NAME, worker)) {
        return false;
    }
    // Recorded right after the attach, before any step that can fail, so the reader shows that its
    // plug-in is attached even when the enabling stops later.
    reader->endpointData = endpointData;
    reader->attached = 1;

    PRESReaderQueueDurableState state;
    PRESOdbcDatabaseConnection *connection = nullptr;
    // Fails only for a refused setting. A missing or unreachable database leaves the connection
    // null and the enabling goes on.
    if (!PRESPsEnableReader_durableState(&state, &connection, reader, kind, properties)) {
        return false;
    }
    // The queue has to exist before the engine readers, since samples can arrive as soon as one of
    // those is created.
    if (!PRESPsEnableReader_createQueue(service, enabling, reader, endpointData, state, connection,
                                        properties)) {
        return false;
    }

    // The queue starts empty: the reader's trigger record follows it, and every query slot
    // the reader's query conditions made before it was enabled is handed to it. The union
    // stays: it is the read conditions' own.
    reader->readTrigger.stateMask = 0;
    reader->readTrigger.triggered = 0;
    // Comes after the queue was made, because the slots are handed to it, and before the engine
    // readers, so the first sample already meets the query conditions.
    PRESPsReader_configureQuerySlots(reader, worker);
    // Unlinked kinds skip this step, as no samples reach them through an engine.
    if (!unlinked && !PRESPsEnableReader_createEngineReaders(service, enabling, reader, endpointData,
                                                             state.requestDepth, properties, worker)) {
        return false;
    }
    // Set only for keyless kinds; a keyed reader has its collator instead and passes by. The
    // deadline counts from the time of enabling, not from the first sample.
    if (reader->queue != nullptr) {
        PRESPsReaderQueue_startDeadline(reader->queue, &enabling->enableTime);
    }
    // Set only after the engine readers succeeded. The rollback relies on this: a reader that
    // failed earlier was never marked, so its destruction does not touch the engine.
    reader->handle->head.state = PRES_ENTITY_STATE_ENABLED;
    // The reader is enabled but nothing is announced, so the remaining fields of the enabling are
    // left unfilled.
    if (unlinked) {
        enabling->announce = false;
        return true;
    }
    enabling->announce = true;
    if (!PRESPsEnableReader_fillDiscoveryProperty(service, enabling, reader, worker)) {
        return false;
    }
    // Tests the same bit that decided on the reliable or best-effort engine reader, so a purely
    // anonymous reader is announced but not matched.
    enabling->matched = (reader->readerFlags & PRES_PS_SERVICE_ENDPOINT_FLAG_MATCHED) != 0;
    enabling->assertAsRemote = enabling->matched && reader->assertedAsRemote != 0;
    // Derived from the announced property, so it has to follow the step that fills it.
    PRESPsRemoteReaderProperty_fromLocalProperty(&enabling->remoteReaderProperty, &enabling->readerProperty);
    // Points into the enabling itself and is valid only as long as that is. The pointer has no
    // type; the endpoint class tells which record it is.
    enabling->remoteEndpointProperty = &enabling->remoteReaderProperty;
    enabling->livelinessLeaseDuration = reader->liveliness.leaseDuration;
    enabling->livelinessKind = reader->liveliness.kind;
    return true;
}
