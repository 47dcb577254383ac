/*
 * Builds participants inside one process and moves samples from a writer on one side to a reader
 * on another, over loopback UDPv4 or an in-process network. The logger comes first and gives each
 * thread a slot for its current worker. A participant then makes its transport, and start() adds
 * the service, type, topic and groups its endpoints need. Telling the other side of the
 * participant and then of its endpoints leads to matches, which the listener spies turn into
 * counts a test can wait for. Taken samples are copied out of the reader's loan, and pool counts
 * show whether jobs and events came back.
 */
#include "pres/tests/ps_end_to_end_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include "commend/tests/support/inprocess_transport.h"
#include "commend/writer/writer_service.h"
#include "platform/event/event_generator.h"
#include "platform/event/job_dispatcher.h"
#include "platform/log/advlog.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/participant/lifecycle.h"
#include "pres/participant/participant_internal.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/participant/topic.h"
#include "pres/reader/ps_reader.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/service/ps_writer_listener.h"
#include "pres/service/ps_writer_sample.h"
#include "pres/tests/participant_fixture_util.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_reader_fixture.h"
#include "wire/transports/udpv4.h"
#include "writer_history/driver/driver.h"

namespace prestest {

namespace {

// One slot per thread, so receive, event and test threads can each have a different current
// worker. It is null until the thread registers one.
thread_local REDAWorker *t_psEndToEndWorker = nullptr;

REDAWorker *PsEndToEnd_getWorker(ADVLOGLoggerWorkerAccessor *) {
    return t_psEndToEndWorker;
}

void PsEndToEnd_setWorker(ADVLOGLoggerWorkerAccessor *, REDAWorker *worker) {
    t_psEndToEndWorker = worker;
}

// Starts from the defaults and announces exactly one unicast locator. announceParticipantTo()
// later hands the same list to the other side, so what is announced and what the participant was
// configured with cannot drift apart.
PRESParticipantProperty PsEndToEnd_participantProperty(const QAVNetioLocator &locator) {
    PRESParticipantProperty property = PRES_PARTICIPANT_PROPERTY_DEFAULT;
    property.defaultUnicastLocators.count = 1;
    property.defaultUnicastLocators.locators[0] = locator;
    return property;
}

// Where a participant on the in-process network listens: its transport's address 10.0.0.n.
QAVNetioLocator PsEndToEnd_inProcessLocator(uint8_t hostOctet, uint32_t port) {
    QAVNetioLocator locator = Pres_locator(hostOctet, port);
    // Octet 12 is the first of the four IPv4 octets at the end of the 16-octet address. Replacing
    // it moves the address into the 10 network and keeps the host octet and port already set.
    locator.address.octets[12] = 10;
    return locator;
}

// Buffers of the pool that are out.
int32_t PsEndToEnd_outstanding(const REDAFastBufferPool *pool) {
    // The free stack holds the buffers that are in, so the rest are out: with 8 buffers and a top
    // 5 entries above the base, 3 are out. A pool that does not exist counts as 0. The caller
    // holds the lock that guards the pool, because the two fields must be read together.
    return pool == nullptr ? 0 : pool->bufferCount - (int32_t)(pool->freeStackTop - pool->freeStack);
}

int32_t PsEndToEnd_outstandingEvents(PRESPsService *service) {
    // The cast holds only for an active facade, which PsEndToEnd_options() asks for by setting
    // passive to false.
    auto *generator = reinterpret_cast<QAVEventActiveGenerator *>(service->facade->eventGenerator);
    QAVOsapiSemaphore_take(generator->mutex, nullptr);
    const int32_t events = PsEndToEnd_outstanding(generator->eventPool);
    QAVOsapiSemaphore_give(generator->mutex);
    return events;
}

PsServiceFixtureOptions PsEndToEnd_options(const MIGGuid *guid, const PRESParticipantProperty *property,
                                           VORN_Transport_Plugin *transport) {
    // The guid and property are passed on as pointers, so they have to be initialized before the
    // fixture and outlive it. The participant ensures this by declaring both members ahead of f_.
    PsServiceFixtureOptions options;
    options.passive = false;
    options.monotonicClock = true;
    options.guid = guid;
    options.participantProperty = property;
    options.transport = transport;
    return options;
}

}  // namespace

// ---- the logger ----

PsEndToEndLogger::PsEndToEndLogger() {
    // A constructor cannot return failure, so the outcome of both steps is kept in ok_. A test
    // should check ok() before it makes participants.
    factory_ = REDAWorkerFactory_new(4);
    const ADVLOGLoggerWorkerAccessor accessor = {PsEndToEnd_getWorker, PsEndToEnd_setWorker, nullptr};
    ok_ = factory_ != nullptr && ADVLOGLogger_init(factory_, &accessor, nullptr, nullptr) == 1;
}

PsEndToEndLogger::~PsEndToEndLogger() {
    // The order matters: this thread's slot is emptied first so that it does not keep a worker
    // past its factory, then the logger is finalized, and the factory it was initialized with goes
    // last.
    ADVLOGLogger_setCurrentWorker(nullptr);
    ADVLOGLogger_finalize();
    if (factory_ != nullptr) {
        REDAWorkerFactory_delete(factory_);
    }
}

// ---- matched statuses ----

void PsEndToEndMatches::set(int32_t current) {
    // The count is stored under the same lock the waiter checks it under, so a change between the
    // waiter's check and its sleep cannot be missed.
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = current;
    changed_.notify_all();
}

bool PsEndToEndMatches::waitFor(int32_t current) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so a count that was reached
    // earlier returns at once. The test is for equality: if the count moves from 1 to 2 before the
    // waiter looks, a wait for 1 goes on. A wait for 0 succeeds straight away on a fresh object.
    return changed_.wait_for(lock, PS_END_TO_END_BOUND, [&] { return current_ == current; });
}

PsEndToEndWriterSpy::PsEndToEndWriterSpy() {
    // The callback receives only the listener's address and casts it to the spy, which works
    // because listener is the first member. The spy must therefore stay alive and in place for as
    // long as callbacks can arrive.
    listener.onPublicationMatched = [](PRESPsWriterListener *l, PRESPsWriter *, const PRESMatchedStatus *s,
                                       REDAWorker *) {
        reinterpret_cast<PsEndToEndWriterSpy *>(l)->matches.set(s->currentCount);
    };
}

PsEndToEndReaderSpy::PsEndToEndReaderSpy() {
    // Same scheme as the writer's spy: the cast depends on listener staying the first member, and
    // only the current count is passed on, not the change.
    listener.onSubscriptionMatched = [](PRESPsReaderListener *l, PRESPsReader *, const PRESMatchedStatus *s,
                                        REDAWorker *) {
        reinterpret_cast<PsEndToEndReaderSpy *>(l)->matches.set(s->currentCount);
    };
}

// ---- a participant ----

PsEndToEndUdpv4::PsEndToEndUdpv4() {
    VORN_Transport_UDPv4_Property property = VORN_TRANSPORT_UDPv4_PROPERTY_DEFAULT;
    // No loss of the kernel's making on loopback.
    property.recv_socket_buffer_size = 1 << 22;
    // 1 << 22 is 4194304 bytes, or 4 MiB, for each direction.
    property.send_socket_buffer_size = 1 << 22;
    // The result may be null. The participant's transport() then returns null and start() reports
    // the failure, so nothing is thrown here.
    plugin = VORN_Transport_UDPv4_newI(&property, nullptr, nullptr, nullptr);
}

PsEndToEndUdpv4::~PsEndToEndUdpv4() {
    if (plugin != nullptr) {
        plugin->delete_cEA(plugin, nullptr);
    }
}

// Members are initialized in the order the class declares them, not the order written here.
// udpv4_, loss_, guid_ and property_ must stay declared before f_, since transport() reads the
// first two and f_ is given pointers to the others. No wrapper is made around a plug-in that
// failed to come up. Participants share the first two prefix words, so the instance id is what
// tells them apart.
PsEndToEndParticipant::PsEndToEndParticipant(uint32_t instanceId, uint32_t port,
                                             std::optional<uint32_t> lossSeed)
    : udpv4_(std::make_unique<PsEndToEndUdpv4>()),
      loss_(lossSeed && udpv4_->plugin != nullptr
                ? std::make_unique<DroppingTransport>(udpv4_->plugin, *lossSeed)
                : nullptr),
      guid_{{0x0A0B0C0D, 0x01020304, instanceId}, 0x000001C1},
      property_(PsEndToEnd_participantProperty(Pres_locator(1, port))),
      f_(PsEndToEnd_options(&guid_, &property_, transport())) {}

PsEndToEndParticipant::PsEndToEndParticipant(uint32_t instanceId, uint32_t port, InProcessNetwork *network)
    : inProcess_(std::make_unique<InProcessTransport>(network, (uint8_t)instanceId)),
      guid_{{0x0A0B0C0D, 0x01020304, instanceId}, 0x000001C1},
      property_(PsEndToEnd_participantProperty(PsEndToEnd_inProcessLocator((uint8_t)instanceId, port))),
      f_(PsEndToEnd_options(&guid_, &property_, transport())) {}

// The wrapper is looked for first because udpv4_ is set as well when there is a loss seed.
// Returning the inner plug-in then would bypass the dropping.
VORN_Transport_Plugin *PsEndToEndParticipant::transport() {
    if (loss_ != nullptr) {
        return loss_->plugin();
    }
    if (inProcess_ != nullptr) {
        return inProcess_->plugin();
    }
    return udpv4_ != nullptr ? udpv4_->plugin : nullptr;
}

bool PsEndToEndParticipant::start(const PRESTypePlugin &plugin, const char *topicName) {
    // The checks run from left to right, so the service is created only once the transport and the
    // participant exist.
    if (transport() == nullptr || f_.participant == nullptr || f_.create() == nullptr) {
        ADD_FAILURE() << "no participant or service";
        return false;
    }
    REDAWorker *w = worker();
    // Registration and endpoint creation are given the address of this member, so the caller's
    // plug-in may go out of scope after start(). It is copied before registering for that reason.
    plugin_ = plugin;
    if (!PRESParticipant_registerType(f_.participant, nullptr, &plugin_, plugin_.typeName, nullptr, w) ||
        !PRESPsService_enable(table(), nullptr, w)) {
        ADD_FAILURE() << "no type or engine services";
        return false;
    }
    // The topic names the type, so the type has to be registered first. The groups come last, and
    // writer() and reader() need both the topic and their group, so they may be called only after
    // start() returned true.
    topic_ = PRESParticipant_createTopic(f_.participant, nullptr, nullptr, topicName, plugin_.typeName,
                                         PRES_TOPIC_KIND_USER, nullptr, nullptr, 0, w);
    if (topic_ == nullptr || !PRESTopic_enable(topic_, nullptr, w)) {
        ADD_FAILURE() << "no topic";
        return false;
    }
    publisher_ = group(PRES_ENTITY_KIND_WRITER_GROUP);
    subscriber_ = group(PRES_ENTITY_KIND_READER_GROUP);
    return publisher_ != nullptr && subscriber_ != nullptr;
}

PsEndToEndParticipant::~PsEndToEndParticipant() {
    // Without a service, start() got no further than its first check, so there is no topic or type
    // to undo.
    if (f_.service == nullptr) {
        return;
    }
    REDAWorker *w = worker();
    // The entities go while the participant runs; then its threads stop, so that no receive or
    // event thread enters the service while the service goes.
    EXPECT_TRUE(PRESPsService_destroyAllEntities(table(), nullptr, w));
    EXPECT_TRUE(PRESParticipant_preShutdownWakeup(f_.participant, nullptr, w));
    EXPECT_TRUE(PRESPsService_shutdown(table(), nullptr, w));
    // Cleaning up the database comes after the shutdown and before the service is deleted.
    EXPECT_TRUE(REDADatabase_cleanup(f_.database, nullptr, w));
    PRESPsService_delete(table(), w);
    // f_ is destroyed after this body, and must not find a pointer to the service that was just
    // deleted.
    f_.service = nullptr;
    if (topic_ != nullptr) {
        // Destroying the endpoints gave their uses of the topic back.
        PRESLocalTopicRW area;
        if (Pres_readArea(f_.participant, PRES_PARTICIPANT_TABLE_LOCAL_TOPIC, &topic_->recordWR, &area, w)) {
            EXPECT_EQ(area.localEndpointCount, 0);
        }
        EXPECT_TRUE(PRESParticipant_destroyTopic(f_.participant, nullptr, topic_, w));
    }
    // plugin_ starts out zeroed, so a null name means start() never reached registration. The type
    // goes after the topic that refers to it.
    if (plugin_.typeName != nullptr) {
        EXPECT_TRUE(PRESParticipant_unregisterType(f_.participant, nullptr, plugin_.typeName, w));
    }
}

REDAWorker *PsEndToEndParticipant::worker() {
    // Each call makes this side's worker the current one of the calling thread, replacing the
    // other side's. When a test alternates between two participants the last call wins, so take
    // the worker anew for each call into a side instead of keeping it across calls into the other.
    ADVLOGLogger_setCurrentWorker(f_.worker);
    return f_.worker;
}

PRESLocalEndpoint *PsEndToEndParticipant::writer(const PRESPsWriterProperty &property,
                                                 PsEndToEndWriterSpy *spy) {
    // Creation and enabling are two steps because the groups do not enable their entities
    // automatically. The mask asks for the matched status alone, the one the spy handles.
    return enable(table()->createLocalEndpoint(table(), nullptr, nullptr, publisher_, &topic_->recordWR,
                                               &plugin_, PRES_ENTITY_KIND_WRITER_WITH_KEY, &property,
                                               &spy->listener, PRES_STATUS_PUBLICATION_MATCHED, worker()));
}

PRESLocalEndpoint *PsEndToEndParticipant::reader(const PRESPsReaderProperty &property,
                                                 PsEndToEndReaderSpy *spy) {
    return enable(table()->createLocalEndpoint(table(), nullptr, nullptr, subscriber_, &topic_->recordWR,
                                               &plugin_, PRES_ENTITY_KIND_READER_WITH_KEY, &property,
                                               &spy->listener, PRES_STATUS_SUBSCRIPTION_MATCHED, worker()));
}

// This informs one direction only, so a test calls it once on each side. The call is made with the
// other side's worker, since it is the other participant's tables that change.
bool PsEndToEndParticipant::announceParticipantTo(PsEndToEndParticipant &other) {
    PRESRemoteParticipantProperty remote{};
    remote.protocolVersion = f_.participant->property.protocolVersion;
    remote.vendorId = f_.participant->property.vendorId;
    remote.defaultUnicastLocators = property_.defaultUnicastLocators;
    remote.leaseDuration = QAVClockTime_INFINITE;
    remote.productVersion = f_.participant->property.productVersion;
    remote.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    return PRESParticipant_assertRemoteParticipant(other.f_.participant, nullptr, &guid_.prefix, &remote,
                                                   other.worker());
}

bool PsEndToEndParticipant::announceTo(PsEndToEndParticipant &other, PRESLocalEndpoint *endpoint) {
    // The property holds pointers, not storage, for the two names. These buffers receive the names
    // when the property is read back, and they must live until the remote endpoint has been
    // asserted from it.
    char topicName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    char typeName[PRES_ENDPOINT_NAME_BUFFER_SIZE] = {};
    const MIGGuid &guid = endpoint->guid;
    const PRESPsServiceRemoteEndpointKey key = {guid.prefix.hostId, guid.prefix.appId, guid.prefix.instanceId,
                                                guid.objectId};
    int32_t failReason = 0;
    // The kind is derived from the object id in the endpoint's GUID, so one function serves
    // writers and readers. It also decides which property type is sent, and the receiving side
    // gets that as an untyped pointer.
    if (PRESPsService_getEndpointKind(guid.objectId) == PRES_ENDPOINT_KIND_WRITER) {
        PRESPsWriterProperty local = PRES_PS_WRITER_PROPERTY_DEFAULT;
        local.topicName = topicName;
        local.typeName = typeName;
        REDASequenceNumber lastAvailable = {};
        // lastAvailableSn() releases its claim on the writer's record before it returns, so no
        // area of this side is held while the other service is entered.
        if (!table()->getLocalEndpointProperty(table(), &local, endpoint, worker()) ||
            !lastAvailableSn(endpoint, &lastAvailable)) {
            return false;
        }
        PRESPsRemoteWriterProperty remote;
        PRESPsRemoteWriterProperty_fromLocalProperty(&remote, &local, &lastAvailable, 1);
        return other.table()->assertRemoteEndpoint(other.table(), &failReason, &key, &remote, other.worker());
    }
    PRESPsReaderProperty local = PRES_PS_READER_PROPERTY_DEFAULT;
    local.topicName = topicName;
    local.typeName = typeName;
    if (!table()->getLocalEndpointProperty(table(), &local, endpoint, worker())) {
        return false;
    }
    PRESPsRemoteReaderProperty remote;
    PRESPsRemoteReaderProperty_fromLocalProperty(&remote, &local);
    return other.table()->assertRemoteEndpoint(other.table(), &failReason, &key, &remote, other.worker());
}

PsEndToEndParticipant::WriterClaim::WriterClaim(PsEndToEndParticipant &side, PRESLocalEndpoint *endpoint) {
    REDAWorker *w = side.worker();
    cursor_ = PRESPsService_startCursor(&side.service()->writerTable, 0, PRES_PS_SERVICE_WRITER_TABLE, false,
                                        "PsEndToEnd", w);
    // When the record cannot be reached, the cursor stays set and record stays null. The
    // destructor still finishes the cursor in that case.
    if (cursor_ == nullptr || !REDACursor_gotoWeakReference(
                                  cursor_, nullptr, &reinterpret_cast<PRESPsWriter *>(endpoint)->recordWR)) {
        return;
    }
    record = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_));
    if (record != nullptr) {
        REDACursor_clearReadWriteAreaOwner(cursor_);
    }
}

PsEndToEndParticipant::WriterClaim::~WriterClaim() {
    // Undoes only the steps that succeeded, in reverse: the area is given back through the cursor,
    // so the cursor must be finished after it.
    if (record != nullptr) {
        REDACursor_finishReadWriteArea(cursor_);
    }
    if (cursor_ != nullptr) {
        REDACursor_finish(cursor_);
    }
}

bool PsEndToEndParticipant::lastAvailableSn(PRESLocalEndpoint *writerEndpoint, REDASequenceNumber *out) {
    WriterClaim claim(*this, writerEndpoint);
    // Only the first channel is read, so a writer without channels gives false and leaves *out
    // untouched. The claim covers the copy and ends when the function returns.
    if (claim.record == nullptr || claim.record->channels.count < 1) {
        return false;
    }
    *out = claim.record->channels.lastAvailableSn[0];
    return true;
}

int32_t PsEndToEndParticipant::lentSamples(PRESLocalEndpoint *readerEndpoint) {
    REDAWorker *w = worker();
    PRESPsServiceCursorStack cursors;
    REDACursor *cursor = cursors.push(PRESPsService_startCursor(
        &service()->readerTable, 1, PRES_PS_SERVICE_READER_TABLE, false, "PsEndToEnd", w));
    if (cursor == nullptr ||
        !REDACursor_gotoWeakReference(cursor, nullptr,
                                      &reinterpret_cast<PRESPsReader *>(readerEndpoint)->recordWR)) {
        ADD_FAILURE() << "the reader's record cannot be had";
        // -1 marks a failure, which a test can tell from 0, meaning that nothing is lent.
        return -1;
    }
    // The count changes under the reader's area only: the receive threads lend too.
    auto *record = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (record == nullptr || record->endpointData == nullptr) {
        ADD_FAILURE() << "the reader's record holds no Pair endpoint";
        return -1;
    }
    // The count is copied while the area is held, because it may change as soon as the area is
    // given back. The cast requires that the reader was made with the Pair plug-in.
    const int32_t lent = static_cast<const PairEndpoint *>(record->endpointData)->lent;
    REDACursor_finishReadWriteArea(cursor);
    return lent;
}

PRESGroup *PsEndToEndParticipant::group(uint32_t kind) {
    // Both properties are filled in and the kind selects which one is passed. The untyped pointer
    // must match the kind, because the compiler cannot check it.
    PRESPsWriterGroupProperty writerGroup{};
    PRESPsReaderGroupProperty readerGroup{};
    const bool writers = kind == PRES_ENTITY_KIND_WRITER_GROUP;
    char noPartition[] = "";
    writerGroup.partition = readerGroup.partition = {1, 0, noPartition};
    // Endpoints stay disabled when created, which is why enable() has to be called on each.
    writerGroup.autoenableCreatedEntities = readerGroup.autoenableCreatedEntities = 0;
    int32_t failReason = 0;
    PRESGroup *made = table()->createGroup(
        table(), &failReason, nullptr, (int32_t)kind,
        writers ? static_cast<const void *>(&writerGroup) : static_cast<const void *>(&readerGroup), nullptr,
        0, nullptr, worker());
    if (made == nullptr || !table()->enableGroup(table(), nullptr, made, worker())) {
        ADD_FAILURE() << "no enabled group of kind " << kind;
        return nullptr;
    }
    return made;
}

PRESLocalEndpoint *PsEndToEndParticipant::enable(PRESLocalEndpoint *endpoint) {
    // Takes the result of a creation call directly, so a null endpoint and a failed enable are
    // recorded in one place.
    if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker())) {
        ADD_FAILURE() << "the endpoint is not enabled";
        return nullptr;
    }
    return endpoint;
}

// ---- pools ----

bool PsEndToEndPools::backTo(const PsEndToEndPools &start) const {
    // Jobs must match exactly, while events may be fewer. From a start of jobs 0/0 and events 2/3,
    // a later 0/0 and 1/3 is back, but 0/1 and 2/3 is not.
    return definedJobs == start.definedJobs && scheduledJobs == start.scheduledJobs &&
           writingEvents <= start.writingEvents && readingEvents <= start.readingEvents;
}

std::ostream &operator<<(std::ostream &out, const PsEndToEndPools &pools) {
    return out << "{jobs " << pools.definedJobs << "/" << pools.scheduledJobs << ", events "
               << pools.writingEvents << "/" << pools.readingEvents << "}";
}

PsEndToEndPools PsEndToEnd_pools(PsEndToEndParticipant &writing, PsEndToEndParticipant &reading) {
    PsEndToEndPools pools;
    QAVEventJobDispatcher *dispatcher = writing.service()->facade->jobDispatcher;
    // Each lock is released before the next is taken, which avoids any lock order between
    // dispatcher and generators. The price is that the counts come from slightly different
    // moments, so while traffic is running they are not one consistent snapshot.
    QAVOsapiSemaphore_take(dispatcher->groupEA, nullptr);
    pools.definedJobs = PsEndToEnd_outstanding(dispatcher->definedJobPool);
    pools.scheduledJobs = PsEndToEnd_outstanding(dispatcher->scheduledJobPool);
    QAVOsapiSemaphore_give(dispatcher->groupEA);
    pools.writingEvents = PsEndToEnd_outstandingEvents(writing.service());
    pools.readingEvents = PsEndToEnd_outstandingEvents(reading.service());
    return pools;
}

PsEndToEndPools PsEndToEnd_poolsBackTo(PsEndToEndParticipant &writing, PsEndToEndParticipant &reading,
                                       const PsEndToEndPools &start) {
    PsEndToEndPools now = PsEndToEnd_pools(writing, reading);
    const auto end = std::chrono::steady_clock::now() + PS_END_TO_END_BOUND;
    // Polls every 10 ms, as the counts are read from the pools and nothing signals a change. On
    // timeout the last counts are returned without recording a failure, so the caller has to
    // compare them with backTo() and can print them.
    while (!now.backTo(start) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = PsEndToEnd_pools(writing, reading);
    }
    return now;
}

// ---- the write path's hand-off ----

bool PsEndToEnd_inPrivateNetns() {
    const char *flag = getenv("VORN_IN_PRIVATE_NETNS");
    // Only the exact value "1" counts; an unset variable or a value such as "true" gives false.
    return flag != nullptr && strcmp(flag, "1") == 0;
}

// ---- what a reader holds ----

PRESTypePlugin PsEndToEnd_readerPlugin() {
    PRESTypePlugin plugin{};
    PsReader_usePairPlugin(&plugin);
    return plugin;
}

bool PsEndToEnd_take(PsEndToEndParticipant &side, PRESLocalEndpoint *reader,
                     std::vector<PsEndToEndTaken> *taken, REDAWorker *worker) {
    // A test thread that passes its own worker must already have registered it with the logger,
    // because side.worker(), which would register one, is skipped.
    REDAWorker *w = worker != nullptr ? worker : side.worker();
    auto *handle = reinterpret_cast<PRESPsReader *>(reader);
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    int32_t count = 0;
    PRESPsReaderLoanToken token = 0;
    int32_t failReason = 0;
    if (!PRESPsReader_take(handle, &failReason, &samples, &count, &infos, &token, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, w)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const PRESSampleInfo &info = *infos[i];
        PsEndToEndTaken one = {};
        // Joins the two halves of the number: high 1 and low 5 give 4294967301. The shift is done
        // on an unsigned value so that a negative high half is not shifted as a signed number.
        one.sn = (int64_t)((uint64_t)(uint32_t)info.writer_sn.high << 32 | info.writer_sn.low);
        one.validData = info.valid_data != 0;
        // Without valid data there is no sample to copy, and pair keeps its zeros. Check validData
        // before using it.
        if (one.validData) {
            one.pair = *static_cast<const Pair *>(samples[i]);
        }
        one.keyHash = DDS_InstanceHandle_to_presentationI(info.instance_handle).keyHash;
        if (info.publication_handle.is_valid) {
            const unsigned char *octets = info.publication_handle.value;
            uint32_t words[4];
            for (int32_t word = 0; word < 4; ++word) {
                // The handle's 16 octets are read as four words, most significant octet first,
                // whatever the machine's byte order. Octets 0A 0B 0C 0D become 0x0A0B0C0D, the
                // host id these participants use, so the result compares directly with an
                // endpoint's GUID.
                words[word] = (uint32_t)octets[4 * word] << 24 | (uint32_t)octets[4 * word + 1] << 16 |
                              (uint32_t)octets[4 * word + 2] << 8 | octets[4 * word + 3];
            }
            one.writerGuid = {{words[0], words[1], words[2]}, words[3]};
        }
        one.instanceState = info.instance_state;
        taken->push_back(one);
    }
    // The samples and infos are on loan from the reader. Everything kept was copied by value in
    // the loop, so the loan can be returned here, and the pointers must not be used afterwards.
    if (count > 0) {
        PRESPsReader_finish(handle, samples, count, infos, token, w);
    }
    return true;
}

bool PsEndToEnd_takeUntil(PsEndToEndParticipant &side, PRESLocalEndpoint *reader,
                          std::vector<PsEndToEndTaken> *taken,
                          const std::function<bool(const std::vector<PsEndToEndTaken> &)> &done,
                          std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
        // The condition is checked after each take and before the deadline, so there is at least
        // one attempt even with a bound of zero, and samples found by the last take still count.
        // Entries already in taken are part of what done sees.
        if (!PsEndToEnd_take(side, reader, taken)) {
            ADD_FAILURE() << "the reader's take failed";
            return false;
        }
        if (done(*taken)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            // Running out of time records no failure, unlike a failed take, so the caller must
            // check the result.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<int64_t> PsEndToEnd_numbers(const std::vector<PsEndToEndTaken> &taken, bool validOnly) {
    std::vector<int64_t> numbers;
    for (const PsEndToEndTaken &one : taken) {
        if (one.validData || !validOnly) {
            numbers.push_back(one.sn);
        }
    }
    return numbers;
}

PRESPsReaderProperty PsEndToEnd_fullReaderProperty(int32_t maxSamples) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    // Reliable and keep-all go together here: a full queue then refuses new samples instead of
    // replacing old ones, and it is maxSamples that sets where that happens.
    property.reliability.kind = PRES_RELIABILITY_RELIABLE;
    property.history = {PRES_HISTORY_KEEP_ALL, 1, 1};
    property.resourceLimits = {maxSamples, maxSamples, -1, 8, 16, -1, maxSamples, 1};
    return property;
}

bool PsEndToEnd_fill(PsEndToEndParticipant &side, PRESLocalEndpoint *reader, int32_t count) {
    REDAWorker *w = side.worker();
    QAVClock *clock = side.service()->facade->clock;
    QAVClockTime now = {};
    // One reading of the service's own clock stamps all the samples added below.
    if (clock == nullptr || !clock->getTime(clock, &now)) {
        ADD_FAILURE() << "no clock";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = PS_END_TO_END_OWN_ID;
        PsReaderAddOutcome outcome;
        // The call can succeed without adding anything, so outcome.added is checked too. On a
        // refusal the samples added before it stay in the queue.
        if (!PsReader_addSample(side.service(), reader, id, i, PRES_CST_READER_COLLATOR_CHANGE_WRITE, nullptr,
                                now, w, &outcome) ||
            outcome.added == 0) {
            ADD_FAILURE() << "the reader took no sample " << id;
            return false;
        }
    }
    return true;
}

bool PsEndToEnd_write(PsEndToEndParticipant &side, PRESLocalEndpoint *writer, const void *sample,
                      int32_t *failReason) {
    // The instance is passed by address as nil, so that the write works it out from the sample's
    // key. A failed write is only returned, not recorded, which lets a test expect one.
    PRESInstanceHandle instance = PRES_INSTANCE_HANDLE_NIL;
    const PRESPsWriterWriteParams params = {nullptr, nullptr, &instance};
    return PRESPsWriter_write(reinterpret_cast<PRESPsWriter *>(writer), failReason, -1, nullptr, nullptr,
                              sample, &params, side.worker());
}

}  // namespace prestest
