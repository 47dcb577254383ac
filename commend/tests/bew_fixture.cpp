/*
 * Sets up a writing participant with a COMMENDBeWriterService on an in-process network and turns
 * what the service sends and calls back into plain values that a test can compare. SetUp prepares
 * the participant and the listeners; the test then calls makeService, createWriter and matchReader
 * in that order, since each needs what the one before left in the fixture. Callbacks append to
 * lists in the shared sampleListener under its mutex, while the datagrams are read back through
 * takeSent. TearDown takes the service down before the participant whose database and worker it
 * uses.
 */
#include "commend/tests/bew_fixture.h"

#include "platform/reda/sequence_number.h"

namespace {

// The cast relies on the listener handed to the service being the first member of BewTestListener,
// so that both have the same address. A member placed before it would break the callbacks that
// come through here.
BewTestListener *bewListenerOf(COMMENDWriterSampleListener *listener) {
    return reinterpret_cast<BewTestListener *>(listener);
}

std::string bewLocatorText(const QAVNetioLocator *locator) {
    char text[64];
    snprintf(text, sizeof(text), "10.0.0.%d:%u", locator->address.octets[15], locator->port);
    return text;
}

int bewOnSerializeSample(COMMENDWriterSampleListener *listener, const COMMENDPresHandle *,
                         MIGGeneratorSample *, uint32_t, REDAWorker *) {
    return bewListenerOf(listener)->refuseSerialization ? 0 : 1;
}

int bewOnDestinationUnreachable(COMMENDWriterSampleListener *listener, const COMMENDPresHandle *,
                                const MIGGuid *, const QAVNetioLocator *locator, REDAWorker *) {
    // The locator is recorded before the answer is chosen, so a refused call is listed as well.
    BewTestListener *self = bewListenerOf(listener);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->unreachable.push_back(bewLocatorText(locator));
    return self->refuseUnreachable ? 0 : 1;
}

int bewOnBeAsynchPubCompleted(COMMENDWriterSampleListener *listener, const COMMENDPresHandle *,
                              const REDASequenceNumber *sn, int andPrior, REDAWorker *) {
    BewTestListener *self = bewListenerOf(listener);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->completions.push_back({REDASequenceNumber_toInt64(sn), andPrior});
    return 1;
}

int bewOnLocatorPair(BewTestListener *self, const char *what, const QAVNetioLocator *locator) {
    std::lock_guard<std::mutex> lock(self->mutex);
    self->locatorPairs.push_back(std::string(what) + " " + bewLocatorText(locator));
    return 1;
}

int bewOnNewPair(COMMENDWriterStatusListener *listener, const COMMENDPresHandle *, uint32_t,
                 const QAVNetioLocator *locator, REDAWorker *) {
    // The status listener is a separate object, not the start of a BewTestListener, so the way
    // back is the listenerData that SetUp filled in, not a cast of the listener itself.
    return bewOnLocatorPair(static_cast<BewTestListener *>(listener->listenerData), "new", locator);
}

int bewOnDeletedPair(COMMENDWriterStatusListener *listener, const COMMENDPresHandle *, uint32_t,
                     const QAVNetioLocator *locator, REDAWorker *) {
    return bewOnLocatorPair(static_cast<BewTestListener *>(listener->listenerData), "deleted", locator);
}

}  // namespace

void BewFixture::SetUp() {
    CommendTestParticipantOptions options;
    options.prefix = BEW_TEST_WRITING_PREFIX;
    writing = std::make_unique<CommendTestParticipant>(writingTransport.plugin(), options);
    ASSERT_TRUE(writing->ok());
    // The whole listener is copied first and three callbacks are replaced after it; in the other
    // order the copy would overwrite them. The callbacks not replaced stay those of the source.
    sampleListener.listener = *source.listener();
    sampleListener.listener.onSerializeSample = bewOnSerializeSample;
    sampleListener.listener.onDestinationUnreachable = bewOnDestinationUnreachable;
    sampleListener.listener.onBeAsynchPubCompleted = bewOnBeAsynchPubCompleted;
    sampleListener.source = &source;
    statusListener = {bewOnNewPair, bewOnDeletedPair, &sampleListener};
}

void BewFixture::TearDown() {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the participant may be
    // absent or not ok here, and service is null in a test that never called makeService.
    if (writing != nullptr && writing->ok()) {
        EXPECT_TRUE(writing->stopThreads());
    }
    if (service != nullptr) {
        service->shutdown(service, writing->worker);
        service->deleteService(service, writing->worker);
    }
    // Loans are counted only after the service is deleted, so that samples it held until its end
    // have had their chance to come back.
    EXPECT_EQ(source.outstandingLoans(), 0);
    EXPECT_EQ(source.strayReturns(), 0);
    writing.reset();
}

// Call this once per test: TearDown deletes only the service that the member points to last. A
// failed assertion here returns from this method alone, and the calling test runs on.
void BewFixture::makeService(int32_t maxDestinationsPerMessage) {
    COMMENDBeWriterServiceProperty property = COMMEND_BE_WRITER_SERVICE_PROPERTY_DEFAULT;
    property.maxDestinationsPerMessage = maxDestinationsPerMessage;
    service = COMMENDBeWriterService_new(writing->database, writing->facade, &property, writing->serviceArea,
                                         writing->worker);
    ASSERT_NE(service, nullptr);
    // The same object seen as its implementation type, which gives tests access to its internals;
    // there is no second object to delete.
    bew = reinterpret_cast<COMMENDBeWriterService *>(service);
}

// Returns a starting point that a test can alter before createWriter. The two encapsulation
// pointers lead to members of the fixture, so copies of the property share them and must not
// outlive it.
COMMENDWriterProperty BewFixture::writerProperty() {
    COMMENDWriterProperty property;
    memset(&property, 0, sizeof(property));
    property.livelinessPeriod = QAVClockTime_INFINITE;
    property.fragmentationEnabled = 1;
    property.maxAsynchronousFragmentSize = -1;
    property.jobGroupMaximalJobs = -1;
    property.transportEncapsulationInfoCount = 1;
    transportEncapsulation.transport = writingTransport.plugin();
    property.transportEncapsulationInfo = &transportEncapsulation;
    property.encapsulationInfoCount = 1;
    property.encapsulationInfo = &encapsulation;
    property.rtpsOverhead = 512;
    return property;
}

// With out given, writerWR stays as it was. matchReader, write and the statistics methods use
// writerWR, so they do not reach a writer created that way.
bool BewFixture::createWriter(const COMMENDWriterProperty *property, uint32_t writerKey,
                              REDAWeakReference *out) {
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, 3};
    return service->createWriter(service, out != nullptr ? out : &writerWR, writerKey,
                                 &sampleListener.listener, nullptr, &statusListener, &handle, property,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, writing->recordArea,
                                 writing->worker);
}

MIGGuid BewFixture::readerGuid(uint32_t readerNumber) {
    // The reader number changes the prefix, not the object id: reader 2 gets 0x00000102 as its
    // third word, so each number stands for a reader in a participant of its own.
    return {{0x0A0B0C0D, 0x01020304, 0x00000100 + readerNumber}, 0x00000107};
}

bool BewFixture::matchReader(uint32_t readerNumber, uint8_t host, uint32_t port, int32_t filterIndex,
                             int32_t expectsInlineQos, QAVClockTime minimumSeparation,
                             const QAVNetioLocator *multicast) {
    QAVNetioLocator unicast = CommendTest_locator(10, 0, 0, host, port);
    // Without a multicast locator the copy merely holds the unicast one as a filler; the info then
    // gets a null multicast list and the filler goes unused.
    QAVNetioLocator multicastCopy = multicast != nullptr ? *multicast : unicast;
    const QAVNetioLocatorList unicastList = {1, 1, &unicast};
    const QAVNetioLocatorList multicastList = {1, 1, &multicastCopy};
    COMMENDBeRemoteReaderInfo info;
    memset(&info, 0, sizeof(info));
    info.unicastLocators = &unicastList;
    info.multicastLocators = multicast != nullptr ? &multicastList : nullptr;
    info.expectsInlineQos = expectsInlineQos;
    info.filterIndex = filterIndex;
    // Each byte of the signature is the low byte of 0xA0 plus the reader number, 0xA1 for reader
    // 1, which lets a test tell readers' signatures apart.
    memset(info.filterSignature, (int)(0xA0 + readerNumber), sizeof(info.filterSignature));
    info.minimumSeparation = minimumSeparation;
    const MIGGuid guid = readerGuid(readerNumber);
    return service->assertRemoteReader(service, &writerWR, nullptr, &guid, nullptr, &info, writing->worker);
}

bool BewFixture::write(MIGGeneratorSample *sample, const uint32_t *masks, REDASequenceNumber *completed) {
    // Every sample is written with time zero, so the time passed in does not vary between runs.
    QAVClockTime now = QAVClockTime_ZERO;
    return service->write(service, completed, &writerWR, nullptr, nullptr, sample, &now, nullptr, masks,
                          writing->worker);
}

COMMENDLocalWriterStatistics BewFixture::writerStatistics() {
    COMMENDLocalWriterStatistics statistics;
    // Zeroed first, so a field the service leaves alone reads as 0; a failed call is reported
    // without ending the test.
    memset(&statistics, 0, sizeof(statistics));
    EXPECT_TRUE(service->getLocalWriterStatistics(service, &statistics, &writerWR, 0, writing->worker));
    return statistics;
}

COMMENDMatchedSubscriptionStatistics BewFixture::readerStatistics(uint32_t readerNumber) {
    COMMENDMatchedSubscriptionStatistics statistics;
    memset(&statistics, 0, sizeof(statistics));
    const MIGGuid guid = readerGuid(readerNumber);
    EXPECT_TRUE(service->getMatchedSubscriptionStatistics(service, &statistics, &guid, &writerWR, 0,
                                                          writing->worker));
    return statistics;
}

// Returns only the datagrams sent since the last call. The network hands over everything so far
// and sentSeen marks where to go on: with 3 seen and 5 sent, entries 3 and 4 are returned and
// sentSeen becomes 5.
std::vector<BewDatagram> BewFixture::takeSent() {
    std::vector<InProcessDatagram> all = network.sent();
    std::vector<BewDatagram> out;
    for (size_t i = sentSeen; i < all.size(); ++i) {
        BewDatagram datagram;
        datagram.hostOctet = all[i].to.octets[15];
        datagram.port = all[i].port;
        MIGMessageWalk walk;
        MIGMessageWalk_start(&walk, all[i].octets.data(), (int32_t)all[i].octets.size());
        MIGSubmessage submessage;
        while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
            // Submessages not addressed to an entity are passed over, but their datagram is still
            // returned, with an empty list if it held nothing else. The number of datagrams thus
            // matches what was sent.
            if (!MIGSubmessageId_isEntityAddressed(submessage.submessageId)) {
                continue;
            }
            MIGSubmessageBody body;
            BewSubmessage entry = {};
            entry.id = submessage.submessageId;
            entry.flags = submessage.flags;
            if (!MIGSubmessageBody_deserialize(&body, &submessage)) {
                ADD_FAILURE() << "a submessage that does not parse";
                continue;
            }
            if (entry.id == MIG_SUBMESSAGE_ID_DATA || entry.id == MIG_SUBMESSAGE_ID_DATA_FRAG_X ||
                entry.id == MIG_SUBMESSAGE_ID_DATA_BATCH || entry.id == MIG_SUBMESSAGE_ID_DATA_SESSION) {
                MIGDataSubmessage data = {};
                EXPECT_TRUE(MIGDataSubmessage_deserialize(&data, &body));
                entry.readerId = data.readerId;
                entry.sn = REDASequenceNumber_toInt64(&data.writerSn);
                entry.fragmentStart = data.fragmentStartingNumber;
                entry.fragmentCount = data.fragmentsInSubmessage;
                entry.sampleSize = data.sampleSize;
                // The octets are copied into the entry because the snapshot of the network's
                // datagrams ends with this call. Absent inline QoS or payload leaves an empty
                // string.
                if (data.inlineQos != nullptr) {
                    entry.inlineQos.assign(data.inlineQos, (size_t)data.inlineQosLength);
                }
                if (data.serializedData != nullptr) {
                    entry.payload.assign(data.serializedData, (size_t)data.serializedDataLength);
                }
            } else if (entry.id == MIG_SUBMESSAGE_ID_GAP) {
                MIGGapSubmessage gap = {};
                EXPECT_TRUE(MIGGapSubmessage_deserialize(&gap, &body));
                // For a GAP, sn is the first number of the gap and gapBase the base of its list: a
                // start of 3 and a base of 6 cover 3 to 5. Numbers set in the list itself are not
                // kept, and readerId stays 0.
                entry.sn = REDASequenceNumber_toInt64(&gap.gapStart);
                entry.gapBase = REDASequenceNumber_toInt64(&gap.gapList.base);
            } else if (entry.id == MIG_SUBMESSAGE_ID_HEARTBEAT ||
                       entry.id == MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH ||
                       entry.id == MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION) {
                MIGHeartbeatSubmessage heartbeat = {};
                EXPECT_TRUE(MIGHeartbeatSubmessage_deserialize(&heartbeat, &body));
                // For a heartbeat, sn is the last number announced; the first one is not kept.
                entry.sn = REDASequenceNumber_toInt64(&heartbeat.lastSn);
                entry.heartbeatCount = heartbeat.count;
            } else {
                continue;
            }
            datagram.submessages.push_back(entry);
        }
        out.push_back(datagram);
    }
    // Set from the snapshot's size, not from a fresh look at the network, so a datagram sent
    // meanwhile is returned by the next call.
    sentSeen = all.size();
    return out;
}

int32_t BewFixture::recordCount(REDACursorPerWorker *cursorPerWorker) {
    REDACursor *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(writing->worker, cursorPerWorker->objectPerWorker));
    EXPECT_TRUE(REDACursor_start(cursor, nullptr));
    // The table is locked before its records are counted. The checks up to REDACursor_finish do
    // not return early, so the cursor is finished even when one of them fails.
    EXPECT_TRUE(REDACursor_lockTable(cursor));
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}
