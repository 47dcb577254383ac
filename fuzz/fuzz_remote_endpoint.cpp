// Drives the publish-subscribe service's assertion of remote writers and readers with
// input-chosen properties, as endpoint discovery hands them over: on a real participant and
// service made once per process, with an enabled keyed writer and a keyed and a keyless reader
// of topic "Square" in groups of their own partitions, two known remote participants and a content filter class "F"
// that reads every octet of what it compiles.
//
// The input is a list of operations: assert a writer or a reader of one of a few GUIDs with a
// property read from the input (every length and count the network could set, each string and
// buffer holding what its fields say it holds up to a bound well above any of the service's
// limits), remove one, remove a participant's endpoints, or run the matching events pending.
// Every endpoint is removed and the events run at the end of each input, which must leave the
// service as it found it: no remote endpoint counted, every remote writer queue given back to
// each reader's real queue, every compiled filter finalized and no partition record left.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/pres_support.h"
#include "platform/event/event_generator.h"
#include "platform/reda/database.h"
#include "platform/reda/inline_list.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader_queue_records.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"

namespace {

constexpr int32_t SERVICE_ID = 1;
constexpr size_t MAX_OPERATIONS = 12;
// The most octets any buffer of a property holds: every limit of the service lies below it, so a
// length past it must be refused before anything is read.
constexpr int32_t BUFFER_CAP = 512;
const char *const TOPIC = "Square";
const char *const TYPE = "ShapeType";

const MIGGuidPrefix KNOWN = {0x11, 0x22, 0x33};
const MIGGuidPrefix OTHER = {0x44, 0x55, 0x66};
const MIGGuidPrefix UNKNOWN = {0x77, 0x88, 0x99};  // no participant of that prefix
const MIGGuid GUIDS[] = {
    {KNOWN, 0x00000102}, {KNOWN, 0x00000203}, {OTHER, 0x00000102}, {UNKNOWN, 0x00000302}, {KNOWN, 0x000100C2},
    {KNOWN, 0x00000107}, {KNOWN, 0x00000204}, {OTHER, 0x00000107}, {UNKNOWN, 0x00000307}, {KNOWN, 0x000100C7},
};
constexpr size_t GUID_COUNT = sizeof(GUIDS) / sizeof(GUIDS[0]);

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz_remote_endpoint: %s\n", what);
    abort();
}

// ---- the content filter class "F": every handle a heap object, counted until finalized ----

int32_t g_liveFilters = 0;
volatile uint32_t g_sink;

void touch(const char *text) {
    uint32_t sum = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        sum += (unsigned char)text[i];
    }
    g_sink = g_sink + sum;
}

void releaseFilter(void *handle) {
    if (handle != nullptr) {
        --g_liveFilters;
        delete static_cast<int *>(handle);
    }
}

// The previous handle is the compilation's to reuse or release: released here. An expression
// starting with '!' does not compile (error 1), one starting with '?' has bad parameters (2).
void *compileFilter(void *, void *, const char *expression, const char **parameters, int32_t count, void *,
                    void *previous, int32_t *errorOut) {
    releaseFilter(previous);
    touch(expression);
    for (int32_t i = 0; i < count; ++i) {
        touch(parameters[i]);
    }
    *errorOut = expression[0] == '!' ? 1 : expression[0] == '?' ? 2 : 0;
    if (*errorOut != 0) {
        return nullptr;
    }
    ++g_liveFilters;
    return new int(count);
}

bool evaluateFilter(void *, void *, void *, const void *) {
    return true;
}

void finalizeFilter(void *, void *, void *handle) {
    releaseFilter(handle);
}

// ---- the events the assertions post ----

// Runs every pending event due now (the matching and removal events are posted for time zero),
// again while they post more; timed events (liveliness, deadlines) stay pending.
void runEvents(PRESPsService *service, REDAWorker *worker) {
    auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service->facade->eventGenerator);
    for (int round = 0; round < 16; ++round) {
        std::vector<QAVEventGeneratorEvent *> due;
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList); node != nullptr;
             node = REDAInlineListNode_getNext(node)) {
            auto *event = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(node);
            if (event->time.sec == 0 && event->time.frac == 0) {
                due.push_back(event);
            }
        }
        if (due.empty()) {
            return;
        }
        for (QAVEventGeneratorEvent *event : due) {
            QAVClockTime newTime = {0, 0};
            QAVClockTime newSnooze = {0, 0};
            const QAVClockTime now = {0, 0};
            const int again = event->listener->onEvent(event->listener, &newTime, &newSnooze, &now,
                                                       &event->time, &event->snooze, event->storage, worker);
            if (again) {
                generator->parent.postEvent(&generator->parent, &newTime, &newSnooze, event->listener,
                                            event->storage, 0);
            }
            QAVEventGenerator_returnEvent(generator->eventPool, event);
        }
    }
}

// ---- the service and its local endpoints ----

struct Environment {
    PRESPsService *service;
    PRESService *table;
    // With no remote endpoint of an input: the service asserts its own endpoints among them.
    int32_t remoteWriters;
    int32_t remoteReaders;
    int32_t partitionRecords;
    // The local readers and the remote writer queues their queues hold with no remote endpoint.
    PRESPsServiceReaderRW *keyedReader;
    PRESPsServiceReaderRW *keylessReader;
    int32_t keyedWriterQueues;
    int32_t keylessWriterQueues;
};

PRESPsServiceReaderRW *readerRecord(PRESLocalEndpoint *endpoint) {
    return reinterpret_cast<PRESPsServiceReaderRW *>(reinterpret_cast<char *>(endpoint) -
                                                     offsetof(PRESPsServiceReaderRW, handleStorage));
}

PRESGroup *makeGroup(PRESService *table, int32_t kind, char *partition, REDAWorker *worker) {
    PRESPsWriterGroupProperty writerGroup = PRES_PS_WRITER_GROUP_PROPERTY_DEFAULT;
    PRESPsReaderGroupProperty readerGroup = PRES_PS_READER_GROUP_PROPERTY_DEFAULT;
    const int32_t length = (int32_t)strlen(partition);
    writerGroup.partition = readerGroup.partition = {length + 1, length, partition};
    writerGroup.autoenableCreatedEntities = readerGroup.autoenableCreatedEntities = 0;
    const bool writers = kind == PRES_ENTITY_KIND_WRITER_GROUP;
    PRESGroup *group = table->createGroup(
        table, nullptr, nullptr, kind,
        writers ? static_cast<const void *>(&writerGroup) : static_cast<const void *>(&readerGroup), nullptr,
        0, nullptr, worker);
    if (group == nullptr || !table->enableGroup(table, nullptr, group, worker)) {
        fail("no group");
    }
    return group;
}

void makeEndpoints(Environment *e, PRESParticipant *participant, REDAWorker *worker) {
    PRESService *table = e->table;
    PRESTypePlugin *plugin = PRESInterParticipantDataTypePlugin_new();
    if (plugin == nullptr ||
        !PRESParticipant_registerType(participant, nullptr, plugin, TYPE, nullptr, worker)) {
        fail("no type");
    }
    PRESTopic *topic = PRESParticipant_createTopic(participant, nullptr, nullptr, TOPIC, TYPE,
                                                   PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, worker);
    if (topic == nullptr || !PRESTopic_enable(topic, nullptr, worker)) {
        fail("no topic");
    }
    static char publisherPartition[] = "A*,B";
    static char subscriberPartition[] = "?x,C";
    PRESGroup *publisher = makeGroup(table, PRES_ENTITY_KIND_WRITER_GROUP, publisherPartition, worker);
    PRESGroup *subscriber = makeGroup(table, PRES_ENTITY_KIND_READER_GROUP, subscriberPartition, worker);

    PRESPsWriterProperty writer = PRES_PS_WRITER_PROPERTY_DEFAULT;
    writer.reliability = {PRES_RELIABILITY_RELIABLE, {1, 0}};
    writer.history = {PRES_HISTORY_KEEP_LAST, 1, 1};
    writer.resourceLimits = {4, 4, -1, 4, 4, -1, 1, 1};
    writer.writerResourceLimits.maxRemoteReaderFilters = 4;
    PRESPsReaderProperty reader = PRES_PS_READER_PROPERTY_DEFAULT;
    reader.reliability.kind = PRES_RELIABILITY_RELIABLE;
    reader.history = {PRES_HISTORY_KEEP_LAST, 1, 1};
    reader.resourceLimits = {4, 4, -1, 4, 4, -1, 1, 1};
    PRESLocalEndpoint *w =
        table->createLocalEndpoint(table, nullptr, nullptr, publisher, &topic->recordWR, plugin,
                                   PRES_ENTITY_KIND_WRITER_WITH_KEY, &writer, nullptr, 0, worker);
    PRESLocalEndpoint *r =
        table->createLocalEndpoint(table, nullptr, nullptr, subscriber, &topic->recordWR, plugin,
                                   PRES_ENTITY_KIND_READER_WITH_KEY, &reader, nullptr, 0, worker);
    PRESLocalEndpoint *keyless =
        table->createLocalEndpoint(table, nullptr, nullptr, subscriber, &topic->recordWR, plugin,
                                   PRES_ENTITY_KIND_READER_NO_KEY, &reader, nullptr, 0, worker);
    if (w == nullptr || r == nullptr || keyless == nullptr || !table->enableLocalEndpoint(table, nullptr, w, worker) ||
        !table->enableLocalEndpoint(table, nullptr, r, worker) ||
        !table->enableLocalEndpoint(table, nullptr, keyless, worker)) {
        fail("no local endpoints");
    }
    e->keyedReader = readerRecord(r);
    e->keylessReader = readerRecord(keyless);
    if (e->keyedReader->collator == nullptr || e->keylessReader->queue == nullptr) {
        fail("no reader queues");
    }
}

int32_t partitionRecords(PRESPsService *service, REDAWorker *worker) {
    REDACursor *cursor = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, service->partitionCursorPerWorker->objectPerWorker));
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        fail("no partition cursor");
    }
    const int32_t records = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return records;
}

Environment *environment() {
    static Environment *made = [] {
        FuzzPresParticipant *p = FuzzPres_participant();
        auto *e = new Environment{};
        e->service = FuzzPres_enabledService(SERVICE_ID);
        e->table = &e->service->base;
        if (!PRESParticipant_registerContentFilterType(p->participant, nullptr, "F", compileFilter,
                                                       evaluateFilter, nullptr, nullptr, finalizeFilter,
                                                       nullptr, p->worker)) {
            fail("no filter type");
        }
        makeEndpoints(e, p->participant, p->worker);
        PRESRemoteParticipantProperty remote = {};
        remote.protocolVersion = 0x0201;
        remote.vendorId = 0x0101;
        remote.leaseDuration = QAVClockTime_INFINITE;
        remote.defaultUnicastLocators.count = 1;
        remote.defaultUnicastLocators.locators[0].transport = 1;
        remote.defaultUnicastLocators.locators[0].port = 7410;
        remote.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        for (const MIGGuidPrefix &prefix : {KNOWN, OTHER}) {
            if (!PRESParticipant_assertRemoteParticipant(p->participant, nullptr, &prefix, &remote,
                                                         p->worker)) {
                fail("no remote participant");
            }
        }
        runEvents(e->service, p->worker);
        e->remoteWriters = e->service->count[PRES_PS_SERVICE_REMOTE_WRITER];
        e->remoteReaders = e->service->count[PRES_PS_SERVICE_REMOTE_READER];
        e->partitionRecords = partitionRecords(e->service, p->worker);
        e->keyedWriterQueues = e->keyedReader->collator->remoteWriterCount;
        e->keylessWriterQueues = e->keylessReader->queue->remoteWriterCount;
        return e;
    }();
    return made;
}

// ---- properties from the input ----

// Owns every buffer the property of one assertion points into.
struct Storage {
    std::deque<std::string> strings;
    std::deque<std::vector<char>> buffers;
    std::deque<std::vector<PRESLocatorFilter>> channels;
    std::deque<std::vector<REDASequenceNumber>> numbers;

    char *text(const std::string &s) {
        strings.push_back(s);
        return strings.back().data();
    }
    // A buffer of exactly the octets given: a read past them is caught.
    char *bytes(std::vector<char> octets) {
        buffers.push_back(std::move(octets));
        return buffers.back().empty() ? nullptr : buffers.back().data();
    }
};

char *name(FuzzedDataProvider &in, Storage &storage, const char *usual) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return nullptr;
        case 1:
            return storage.text(in.ConsumeRandomLengthString(300));
        default:
            return storage.text(usual);
    }
}

// A length as the network may give it: mostly small, sometimes anything.
int32_t length(FuzzedDataProvider &in, int32_t usual) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, usual) : in.ConsumeIntegral<int32_t>();
}

// Octets announced with length octets: the buffer holds them, or BUFFER_CAP of them past the cap.
template <typename Sequence, typename Octet>
void octets(FuzzedDataProvider &in, Storage &storage, Sequence *sequence, int32_t usual) {
    const int32_t announced = length(in, usual);
    const int32_t held = announced < 0 ? in.ConsumeIntegralInRange<int32_t>(0, 4)
                                       : (announced < BUFFER_CAP ? announced : BUFFER_CAP);
    std::vector<char> data = in.ConsumeBytes<char>((size_t)held);
    // An input that ran out holds fewer: the announcement follows what is there.
    const int32_t got = (int32_t)data.size();
    sequence->length = announced >= 0 && announced < BUFFER_CAP && got < announced ? got : announced;
    sequence->maximum = got;
    sequence->buffer = reinterpret_cast<Octet *>(storage.bytes(std::move(data)));
}

void locators(FuzzedDataProvider &in, PRESLocatorQosPolicy *list) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            list->count = 0;  // the participant's
            return;
        case 1:
            list->count = in.ConsumeIntegralInRange<int32_t>(0, PRES_LOCATOR_QOS_POLICY_MAX_COUNT);
            break;
        default:
            list->count = in.ConsumeIntegral<int32_t>();
            break;
    }
    for (QAVNetioLocator &locator : list->locators) {
        locator.transport = in.ConsumeIntegralInRange<int32_t>(-1, 2);
        in.ConsumeData(locator.address.octets, sizeof(locator.address.octets));
        locator.port = in.ConsumeIntegral<uint32_t>();
        locator.encapsulationCount =
            in.ConsumeIntegralInRange<int32_t>(-1, QAVNetioLocator_ENCAPSULATION_COUNT_MAX + 1);
        in.ConsumeData(locator.encapsulations, sizeof(locator.encapsulations));
    }
}

// Packed as discovery hands it over (the names, the parameters, a final NUL), then perhaps with
// its length, maximum or count changed; or raw octets with texts anywhere in them.
void contentFilter(FuzzedDataProvider &in, Storage &storage, PRESContentFilterProperty *out) {
    *out = PRESContentFilterProperty{};
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    if (mode == 0) {
        return;
    }
    if (mode == 1) {
        static const char *const CLASSES[] = {"F", "QAVSQLFILTER", "G"};
        std::vector<std::string> fields = {in.ConsumeBool() ? "C" : in.ConsumeRandomLengthString(20),
                                           in.ConsumeBool() ? TOPIC : in.ConsumeRandomLengthString(20),
                                           CLASSES[in.ConsumeIntegralInRange<int>(0, 2)],
                                           in.ConsumeRandomLengthString(40)};
        const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 4);
        std::vector<char> packed;
        size_t offsets[5] = {};
        for (size_t i = 0; i < 4; ++i) {
            offsets[i] = packed.size();
            packed.insert(packed.end(), fields[i].c_str(), fields[i].c_str() + fields[i].size() + 1);
        }
        offsets[4] = packed.size();
        for (int32_t i = 0; i < count; ++i) {
            const std::string parameter = in.ConsumeRandomLengthString(20);
            packed.insert(packed.end(), parameter.c_str(), parameter.c_str() + parameter.size() + 1);
        }
        if (count == 0) {
            packed.push_back('\0');
        }
        const int32_t used = (int32_t)packed.size();
        packed.push_back('\0');
        packed.resize(packed.size() + in.ConsumeIntegralInRange<size_t>(0, 300), '\0');
        out->maximumLength = (int32_t)packed.size();
        out->length = in.ConsumeBool() ? used : length(in, out->maximumLength + 1);
        out->parameterCount = in.ConsumeBool() ? count : in.ConsumeIntegral<int32_t>();
        char *b = storage.bytes(std::move(packed));
        out->buffer = b;
        out->contentFilteredTopicName = b + offsets[0];
        out->relatedTopicName = b + offsets[1];
        out->filterClassName = b + offsets[2];
        out->filterExpression = b + offsets[3];
        out->parameters = b + offsets[4];
        return;
    }
    std::vector<char> data = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<size_t>(0, 300));
    const size_t size = data.size();
    char *b = storage.bytes(std::move(data));
    out->maximumLength = (int32_t)size;
    out->length = length(in, (int32_t)size + 1);
    out->buffer = b;
    auto somewhere = [&]() -> char * {
        return b == nullptr || in.ConsumeIntegralInRange<int>(0, 7) == 0
                   ? nullptr
                   : b + in.ConsumeIntegralInRange<size_t>(0, size);
    };
    out->contentFilteredTopicName = b != nullptr ? b + in.ConsumeIntegralInRange<size_t>(0, size) : nullptr;
    out->relatedTopicName = somewhere();
    out->filterClassName = somewhere();
    out->filterExpression = somewhere();
    out->parameters = somewhere();
    out->parameterCount = in.ConsumeIntegralInRange<int32_t>(-1, PRES_CONTENT_FILTER_MAX_PARAMETERS + 1);
}

// The channels: entries for as many as are announced (when few), each with its locators and an
// expression; the count of last-available numbers and the array as announced.
void channels(FuzzedDataProvider &in, Storage &storage, PRESPsRemoteWriterProperty *p) {
    PRESLocatorFilterQosProperty &c = p->channels;
    c = PRESLocatorFilterQosProperty{};
    const int32_t announced =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 6) : in.ConsumeIntegral<int32_t>();
    const size_t made = announced > 0 && announced <= 8 ? (size_t)announced : 0;
    storage.channels.emplace_back(made);
    std::vector<PRESLocatorFilter> &entries = storage.channels.back();
    for (PRESLocatorFilter &entry : entries) {
        locators(in, &entry.locators);
        octets<PRESLocatorFilterExpression, char>(in, storage, &entry.expression, 80);
    }
    c.length = announced;
    c.maximum = (int32_t)made;
    c.entries = entries.empty() ? nullptr : entries.data();
    c.filterName = name(in, storage, "multichannel");
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            p->channelCount = announced > 0 ? announced : 1;
            break;
        case 1:
            p->channelCount = in.ConsumeIntegralInRange<int32_t>(-1, 8);
            break;
        default:
            p->channelCount = in.ConsumeIntegral<int32_t>();
            break;
    }
    p->channelLastAvailableSn = nullptr;
    if (in.ConsumeBool()) {
        const size_t count = p->channelCount > 0 ? (size_t)(p->channelCount < 16 ? p->channelCount : 16) : 0;
        storage.numbers.emplace_back(count);
        for (REDASequenceNumber &sn : storage.numbers.back()) {
            sn = {in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<uint32_t>()};
        }
        p->channelLastAvailableSn = storage.numbers.back().empty() ? nullptr : storage.numbers.back().data();
    }
}

// A field as a matching endpoint announces it, or anything: the matching rules see both.
int32_t word(FuzzedDataProvider &in, int32_t usual) {
    return in.ConsumeBool() ? usual : in.ConsumeIntegralInRange<int32_t>(-1, 4);
}

QAVClockTime time(FuzzedDataProvider &in, QAVClockTime usual) {
    return in.ConsumeBool() ? usual
                            : QAVClockTime{in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<uint32_t>()};
}

// Partitions of the local groups' names and patterns ("A*,B" and "?x,C"), or none, or anything.
void partition(FuzzedDataProvider &in, Storage &storage, PRESPartitionQosPolicy *out) {
    static const char *const NAMES[] = {"", "C", "ax", "A1,Z", "B", "*", "A*"};
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            const std::string names = NAMES[in.ConsumeIntegralInRange<size_t>(0, 6)];
            out->buffer = storage.text(names);
            out->length = (int32_t)names.size();
            out->maximum = out->length + 1;
            return;
        }
        case 1: {
            const std::string names = in.ConsumeRandomLengthString(300);
            out->buffer = storage.text(names);
            out->length = (int32_t)names.size();
            out->maximum = out->length + 1;
            return;
        }
        default: {
            std::vector<char> data = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<size_t>(0, BUFFER_CAP));
            out->maximum = (int32_t)data.size();  // the buffer's size, whatever the length says
            out->length = length(in, out->maximum + 1);
            out->buffer = storage.bytes(std::move(data));
            return;
        }
    }
}

// What both classes announce alike.
template <typename Property>
void common(FuzzedDataProvider &in, Storage &storage, Property *p) {
    locators(in, &p->unicastLocators.locators);
    p->topicName = name(in, storage, TOPIC);
    p->typeName = name(in, storage, TYPE);
    p->groupObjectId = in.ConsumeIntegral<uint32_t>();
    p->reliability = {word(in, PRES_RELIABILITY_RELIABLE), time(in, {1, 0})};
    p->liveliness = {word(in, PRES_LIVELINESS_AUTOMATIC), time(in, QAVClockTime_INFINITE)};
    p->durability.kind = word(in, PRES_DURABILITY_VOLATILE);
    p->ownershipKind = word(in, PRES_OWNERSHIP_SHARED);
    p->presentation = {word(in, 0), word(in, 0), word(in, 0)};
    p->destinationOrder.kind = word(in, PRES_DESTINATION_ORDER_BY_RECEPTION);
    p->destinationOrder.accessScope = word(in, 0);
    p->deadline = time(in, QAVClockTime_INFINITE);
    p->latencyBudget = time(in, {0, 0});
    octets<PRESSequenceOctet, unsigned char>(in, storage, &p->userData, 80);
    octets<PRESSequenceOctet, unsigned char>(in, storage, &p->groupData, 80);
    octets<PRESSequenceOctet, unsigned char>(in, storage, &p->topicData, 80);
    partition(in, storage, &p->partition);
    p->virtualGuid = {{in.ConsumeIntegral<uint32_t>(), 0, 0}, in.ConsumeIntegral<uint32_t>()};
    p->serviceKind = word(in, 0);
    p->protocolVersion = (uint16_t)word(in, 0x0201);
    p->vendorId = (uint16_t)word(in, 0x0101);
    p->disablePositiveAcks = in.ConsumeBool();
}

bool assertWriter(Environment *e, FuzzedDataProvider &in, const MIGGuid &guid, REDAWorker *worker) {
    Storage storage;
    PRESPsRemoteWriterProperty p = {};
    common(in, storage, &p);
    p.sendQueueSize = in.ConsumeIntegral<int32_t>();
    p.maxSerializedSampleSize = in.ConsumeIntegral<int32_t>();
    p.ownershipStrength = in.ConsumeIntegral<int32_t>();
    p.lifespan = time(in, QAVClockTime_INFINITE);
    p.mustUnderstand = in.ConsumeBool();
    channels(in, storage, &p);
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
    return e->table->assertRemoteEndpoint(e->table, nullptr, &key, &p, worker);
}

bool assertReader(Environment *e, FuzzedDataProvider &in, const MIGGuid &guid, REDAWorker *worker) {
    Storage storage;
    PRESPsRemoteReaderProperty p = {};
    common(in, storage, &p);
    locators(in, &p.multicastLocators);
    p.expectsInlineQos = in.ConsumeBool();
    p.receiveQueueSize = in.ConsumeIntegral<int32_t>();
    p.timeBasedFilterMinimumSeparation = time(in, {0, 0});
    contentFilter(in, storage, &p.contentFilter);
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
    return e->table->assertRemoteEndpoint(e->table, nullptr, &key, &p, worker);
}

// Removes every endpoint an input may have made and runs what that posts: the service must be
// back where it started.
void restore(Environment *e, REDAWorker *worker) {
    runEvents(e->service, worker);
    for (const MIGGuid &guid : GUIDS) {
        e->table->removeRemoteEndpoint(e->table, nullptr, &guid, worker);
    }
    runEvents(e->service, worker);
    if (e->service->count[PRES_PS_SERVICE_REMOTE_WRITER] != e->remoteWriters ||
        e->service->count[PRES_PS_SERVICE_REMOTE_READER] != e->remoteReaders) {
        fail("remote endpoints still counted");
    }
    if (e->keyedReader->collator->remoteWriterCount != e->keyedWriterQueues ||
        e->keylessReader->queue->remoteWriterCount != e->keylessWriterQueues) {
        fail("a remote writer queue was not given back");
    }
    if (g_liveFilters != 0) {
        fail("a compiled filter was not finalized");
    }
    if (partitionRecords(e->service, worker) != e->partitionRecords) {
        fail("a partition record outlived its endpoints");
    }
    // Removed records stay in their tables until a cleanup pass frees them.
    REDADatabase_cleanup(FuzzPres_participant()->database, nullptr, worker);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    REDAWorker *worker = FuzzPres_participant()->worker;
    FuzzedDataProvider in(data, size);
    for (size_t operation = 0; operation < MAX_OPERATIONS && in.remaining_bytes() > 0; ++operation) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 3);
        const MIGGuid &guid = GUIDS[in.ConsumeIntegralInRange<size_t>(0, GUID_COUNT - 1)];
        switch (kind) {
            case 0:
                if (PRESEntityKind_isWriter(MIGEntityId_getKind(guid.objectId))) {
                    assertWriter(e, in, guid, worker);
                } else {
                    assertReader(e, in, guid, worker);
                }
                break;
            case 1:
                e->table->removeRemoteEndpoint(e->table, nullptr, &guid, worker);
                break;
            case 2: {
                const PRESRemoteEndpointMatcher matcher = {guid.prefix, 0};
                e->table->removeMatchingRemoteEndpoints(e->table, &matcher, worker);
                break;
            }
            default:
                runEvents(e->service, worker);
                break;
        }
    }
    restore(e, worker);
    return 0;
}
