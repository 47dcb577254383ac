/*
 * Builds little-endian RTPS messages octet by octet and feeds them to a local reader through the
 * participant's own interpreter, in the calling thread. The helpers at the top encode parameters,
 * PsEngineMessage collects submessages behind one message header, and the fixture plays the remote
 * side. SetUp asserts the remote participant, then a test creates readers and asserts writers in
 * either order, and receive() and readAll() carry samples in and out. Matching and removal are
 * finished by events that wait in the passive generator's pending list, so the fixture methods run
 * them by hand before they return.
 */
#include "pres/tests/ps_reader_engine_fixture.h"

#include <cstring>

#include "commend/facade/facade.h"
#include "platform/event/event_generator.h"
#include "platform/reda/inline_list.h"
#include "pres/participant/participant.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/ps_reader_delivery.h"
#include "pres/service/ps_liveliness.h"
#include "pres/service/ps_remote_endpoint.h"
#include "pres/service/ps_service_internal.h"
#include "pres/tests/cst_collator_fixture.h"
#include "pres/writer/ps_inline_qos.h"

namespace prestest {

namespace {

// Low octet first whatever the host's own order: 0x0102 becomes 02 01. This has to agree with the
// E flag that dataKind sets on its submessages.
void PsEngine_put16(std::string &out, uint16_t v) {
    out.push_back((char)(v & 0xff));
    out.push_back((char)(v >> 8));
}

// The low half goes first, so the four octets together are little-endian too: 0x01020304 becomes
// 04 03 02 01.
void PsEngine_put32(std::string &out, uint32_t v) {
    PsEngine_put16(out, (uint16_t)(v & 0xffff));
    PsEngine_put16(out, (uint16_t)(v >> 16));
}

// The length field counts the value alone, without the four octets of id and length. Nothing is
// padded here, so a value has to be a multiple of 4 octets long for the next parameter to start
// aligned; the callers below pass 16, 4, 8 and 0.
std::string PsEngine_param(uint16_t id, const std::string &value) {
    std::string out;
    PsEngine_put16(out, id);
    PsEngine_put16(out, (uint16_t)value.size());
    return out + value;
}

// A batch sample info: the data flag, the inline-QoS flag with a list; the serialized length of
// one Pair without encapsulation.
std::string PsEngine_batchInfo(const PsEngineBatchSample &sample) {
    constexpr uint8_t INFO_INLINE_QOS = 0x02;
    constexpr uint8_t INFO_DATA = 0x08;
    std::string out;
    out.push_back(0);
    // The flags take two octets and the bits used here lie in the second: 0x08 for a sample
    // without a parameter list, 0x0a for one with it. The flag must follow the list, or the parser
    // would take the next info for parameters or the parameters for the next info.
    out.push_back((char)(INFO_DATA | (sample.inlineQos.empty() ? 0 : INFO_INLINE_QOS)));
    PsEngine_put16(out, 4);  // the parameter list follows the serialized length
    // Two 32-bit numbers, id and value. This must stay equal to what batch() appends for each
    // sample, because the lengths are what separates one sample from the next.
    PsEngine_put32(out, 8);
    return out + sample.inlineQos;
}

}  // namespace

std::string PsEngine_keyHashParameter(int32_t id) {
    const MIGKeyHash key = CstCollator_keyHash(id);
    return PsEngine_param(PRES_INLINE_QOS_PID_KEY_HASH,
                          std::string(reinterpret_cast<const char *>(key.value), 16));
}

std::string PsEngine_statusInfoParameter(uint8_t bits) {
    // The explicit length 3 is needed because a plain C string would end at its first zero. The
    // bits go into the last of the four octets, so 0x1 gives 00 00 00 01, a fixed octet order that
    // the E flag does not change.
    return PsEngine_param(PRES_INLINE_QOS_PID_STATUS_INFO, std::string("\0\0\0", 3) + (char)bits);
}

std::string PsEngine_coherentSetParameter(uint32_t firstSn) {
    std::string sn;
    // A sequence number is its high word followed by its low word, each little-endian: firstSn 3
    // gives 00 00 00 00 03 00 00 00.
    PsEngine_put32(sn, 0);
    PsEngine_put32(sn, firstSn);
    return PsEngine_param(PRES_INLINE_QOS_PID_COHERENT_SET, sn);
}

std::string PsEngine_sentinel() {
    // Id 1 with length 0, the octets 01 00 00 00. It has to come last in a list, since the parser
    // stops there and takes what follows as payload or as the next info.
    return PsEngine_param(1, "");
}

// ---- messages ----

PsEngineMessage::PsEngineMessage(const MIGGuidPrefix &prefix, MIGEntityId writerId, MIGEntityId readerId)
    : builder_(prefix, writerId, readerId),
      writerId_(writerId),
      readerId_(readerId),
      message_(builder_.take()) {}

// Common end of data(), noPayload() and batch(): writes the submessage's fixed part, then the
// tail, then zeros up to a multiple of 4, all at the end of message_. A tail of 13 octets gets 3
// zeros. Returning the message lets calls be chained into one message, in the order they are
// written.
PsEngineMessage &PsEngineMessage::dataKind(uint8_t id, const MIGDataSubmessage &fixed, uint8_t flags,
                                           const std::string &tail, bool hasInlineQos) {
    size_t padded = tail.size();
    while (padded % 4 != 0) {
        ++padded;
    }
    // The length in a submessage header does not count that header's own 4 octets, hence the minus
    // 4. The padding is counted, so that the next submessage is found right behind it.
    const uint16_t length = (uint16_t)(MIGDataSubmessage_getFixedPartSize(id) - 4 + (int32_t)padded);
    const uint8_t all =
        (uint8_t)(MIG_SUBMESSAGE_FLAG_E | flags | (hasInlineQos ? MIG_DATA_FLAG_INLINE_QOS : 0));
    std::vector<char> scratch(256);
    char *cursor = scratch.data();
    EXPECT_EQ(MIGDataSubmessage_serializeFixedPart(&fixed, id, all, length, &cursor,
                                                   scratch.data() + scratch.size()),
              1);
    // The serializer has moved cursor past what it wrote, so just that part of the scratch buffer
    // is copied.
    message_.insert(message_.end(), scratch.data(), cursor);
    message_.insert(message_.end(), tail.begin(), tail.end());
    message_.resize(message_.size() + (padded - tail.size()), 0);
    return *this;
}

PsEngineMessage &PsEngineMessage::data(uint32_t sn, int32_t id, int32_t value, const std::string &inlineQos) {
    MIGDataSubmessage fixed = {};
    fixed.readerId = readerId_;
    fixed.writerId = writerId_;
    fixed.writerSn = {0, sn};
    // The parameter list comes before the serialized data, and the flag is set only if there is a
    // list; an empty inlineQos leaves the payload directly behind the fixed part.
    return dataKind(MIG_SUBMESSAGE_ID_DATA, fixed, MIG_DATA_FLAG_DATA, inlineQos + Pair_serialized(id, value),
                    !inlineQos.empty());
}

PsEngineMessage &PsEngineMessage::noPayload(uint32_t sn, const std::string &inlineQos) {
    MIGDataSubmessage fixed = {};
    fixed.readerId = readerId_;
    fixed.writerId = writerId_;
    fixed.writerSn = {0, sn};
    // Without the data flag the tail is the parameter list alone. The inline-QoS flag is set
    // unconditionally, so the caller must pass a list that ends with the sentinel.
    return dataKind(MIG_SUBMESSAGE_ID_DATA, fixed, 0, inlineQos, true);
}

// The tail is the size of all infos, the infos, one encapsulation header for the whole batch, then
// the samples. Two samples without parameters make 4 + 16 + 4 + 16 = 40 octets. At least one
// sample is required, because the offset of the last one is the count minus 1.
PsEngineMessage &PsEngineMessage::batch(uint32_t batchSn, uint32_t firstSn,
                                        const std::vector<PsEngineBatchSample> &samples) {
    std::string infos;
    std::string octets("\0\1\0\0", 4);  // the batch's encapsulation: little-endian CDR
    for (const PsEngineBatchSample &sample : samples) {
        infos += PsEngine_batchInfo(sample);
        PsEngine_put32(octets, (uint32_t)sample.id);
        PsEngine_put32(octets, (uint32_t)sample.value);
    }
    std::string tail;
    PsEngine_put32(tail, (uint32_t)infos.size());
    tail += infos + octets;
    MIGDataSubmessage fixed = {};
    fixed.readerId = readerId_;
    fixed.writerId = writerId_;
    fixed.writerSn = {0, batchSn};
    // The samples take consecutive virtual numbers from here on: firstSn 1 with four samples gives
    // 1 to 4 and a last offset of 3, while the batch as a whole uses up the one number batchSn.
    fixed.virtualSn = {0, firstSn};
    fixed.batchLastSampleOffset = (uint32_t)samples.size() - 1;
    fixed.batchSampleCount = (uint32_t)samples.size();
    // No inline-QoS flag on the submessage: the parameters of a batch travel in the info of the
    // sample they belong to.
    return dataKind(MIG_SUBMESSAGE_ID_DATA_BATCH, fixed, MIG_DATA_FLAG_DATA, tail, false);
}

// The builder delivers whole messages, so its 20-octet header is cut off and the rest joins
// message_. Draining it at once keeps a HEARTBEAT or GAP in its place among the DATA around it, as
// in data(1, ...).heartbeat(1, 4, 1).
PsEngineMessage &PsEngineMessage::appendFromBuilder() {
    const std::vector<char> built = builder_.take();
    constexpr size_t HEADER = 20;
    if (built.size() > HEADER) {
        message_.insert(message_.end(), built.begin() + HEADER, built.end());
    }
    return *this;
}

PsEngineMessage &PsEngineMessage::heartbeat(uint32_t first, uint32_t last, int32_t count) {
    builder_.heartbeat(first, last, count);
    return appendFromBuilder();
}

PsEngineMessage &PsEngineMessage::gap(uint32_t start, uint32_t listBase, int32_t numBits,
                                      const std::vector<uint32_t> &set) {
    builder_.gap(start, listBase, numBits, set);
    return appendFromBuilder();
}

std::vector<char> PsEngineMessage::take() {
    std::vector<char> done = message_;
    // The builder was drained after each HEARTBEAT and GAP, so this yields a bare header for the
    // next message, just as the constructor does.
    message_ = builder_.take();
    return done;
}

// ---- the fixture ----

constexpr MIGGuidPrefix PsReaderEngineTest::REMOTE_PREFIX;

void PsReaderEngineTest::SetUp() {
    PsReaderTest::SetUp();
    // A fatal assertion inside the base SetUp returns from that function only, so it has to be
    // checked here before the participant is used.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(f.base.installTransport(transport_.plugin()));
    PRESRemoteParticipantProperty remote = {};
    remote.defaultUnicastLocators = {1, {CommendTest_locator(10, 0, 0, 2, 7411)}};
    remote.protocolVersion = 0x0201;
    remote.vendorId = 0x0101;
    // With an infinite lease, moving the clock on in checkLivelinessAfter lapses no participant,
    // only writers that have a lease of their own.
    remote.leaseDuration = QAVClockTime_INFINITE;
    remote.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    ASSERT_TRUE(
        PRESParticipant_assertRemoteParticipant(f.participant, nullptr, &REMOTE_PREFIX, &remote, worker()));
}

void PsReaderEngineTest::TearDown() {
    PsReaderTest::TearDown();
    // The transport goes with this fixture, before the participant's: it leaves the
    // configurator first.
    if (f.base.transportHandle.manager != nullptr) {
        QAVNetioConfigurator_uninstallTransportPlugin(f.base.configurator, &f.base.transportHandle, worker());
        f.base.transportHandle = REDA_WEAK_REFERENCE_INVALID;
    }
}

PRESPsReaderProperty PsReaderEngineTest::readerProperty(bool reliable) {
    PRESPsReaderProperty property = PRES_PS_READER_PROPERTY_DEFAULT;
    property.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    property.history.kind = PRES_HISTORY_KEEP_ALL;
    return property;
}

PRESGroup *PsReaderEngineTest::subscriberOf(const PRESPresentationQosPolicy &presentation) {
    PRESPsReaderGroupProperty property{};
    char noPartition[] = "";
    property.partition = {1, 0, noPartition};
    property.presentation = presentation;
    int32_t failReason = 0;
    PRESGroup *group = table()->createGroup(table(), &failReason, nullptr, PRES_ENTITY_KIND_READER_GROUP,
                                            &property, nullptr, 0, nullptr, worker());
    // The group is enabled only if it was made. The reason printed below is the one createGroup
    // stored; enableGroup is given no place for its own.
    if (group == nullptr || !table()->enableGroup(table(), nullptr, group, worker())) {
        ADD_FAILURE() << "the subscriber is not enabled: " << failReason;
        return nullptr;
    }
    return group;
}

PRESLocalEndpoint *PsReaderEngineTest::engineReader(const PRESPsReaderProperty &property,
                                                    const void *listener, uint32_t listenerMask,
                                                    PRESGroup *group) {
    PRESLocalEndpoint *endpoint = create(group != nullptr ? group : subscriber, readerKind, &property,
                                         nullptr, nullptr, listener, listenerMask);
    // The kind decides which structure holds the samples: a keyless reader must have a queue, a
    // keyed one a collator. Checking it here makes a wrong set-up fail at once instead of in a
    // later read.
    const bool keyless = readerKind == PRES_ENTITY_KIND_READER_NO_KEY;
    if (endpoint == nullptr || !table()->enableLocalEndpoint(table(), nullptr, endpoint, worker()) ||
        (keyless ? readerRecord(endpoint)->queue == nullptr : readerRecord(endpoint)->collator == nullptr)) {
        ADD_FAILURE() << "the reader is not enabled with its queue";
        return nullptr;
    }
    // Links the reader with writers asserted before it. For writers that come later, assertWriter
    // runs the event of the opposite direction, so either order ends in a match.
    runEvents(&service()->eventListeners.linkToRemoteEndpoint);
    return endpoint;
}

bool PsReaderEngineTest::assertWriter(uint32_t n, bool reliable,
                                      const std::function<void(PRESPsWriterProperty *)> &adjust) {
    char topicName[] = "Topic";
    char typeName[] = "T";
    PRESPsWriterProperty local = PRES_PS_WRITER_PROPERTY_DEFAULT;
    local.topicName = topicName;
    local.typeName = typeName;
    local.reliability.kind = reliable ? PRES_RELIABILITY_RELIABLE : PRES_RELIABILITY_BEST_EFFORT;
    // An empty std::function throws when called, so the default argument has to be tested for. As
    // adjust runs last, it can override the reliability and the names set above.
    if (adjust) {
        adjust(&local);
    }
    // Nothing written yet: every sample from the first is for the reader.
    REDASequenceNumber lastAvailable = {0, 0};
    PRESPsRemoteWriterProperty remote;
    PRESPsRemoteWriterProperty_fromLocalProperty(&remote, &local, &lastAvailable, 1);
    remote.protocolVersion = 0x0201;
    remote.vendorId = 0x0101;
    const MIGGuid guid = writerGuid(n);
    const PRESPsServiceRemoteEndpointKey key = PRESPsServiceRemoteEndpointKey_fromGuid(guid);
    int32_t failReason = 0;
    if (!table()->assertRemoteEndpoint(table(), &failReason, &key, &remote, worker())) {
        ADD_FAILURE() << "remote writer " << n << " not asserted: " << failReason;
        return false;
    }
    // The assertion alone leaves the link to a pending event; until it has run, messages from this
    // writer have no match to arrive through.
    runEvents(&service()->eventListeners.linkToLocalEndpoint);
    return true;
}

bool PsReaderEngineTest::removeWriter(uint32_t n) {
    const MIGGuid guid = writerGuid(n);
    int32_t failReason = 0;
    if (!table()->removeRemoteEndpoint(table(), &failReason, &guid, worker())) {
        ADD_FAILURE() << "remote writer " << n << " not removed: " << failReason;
        return false;
    }
    // Taking the writer out of its matches is left to an event as well, and it must run before a
    // test looks for instances that lost their writer.
    runEvents(&service()->eventListeners.removeRemoteEndpointInMatchingTable);
    return true;
}

// Builds the event itself and calls the listener directly, so the check runs whether or not one is
// pending. The scheduled time equals the new now, as if the event fired exactly on time, and the
// new time the listener may ask for is dropped.
void PsReaderEngineTest::checkLivelinessAfter(int32_t seconds) {
    const QAVClockTime now = f.base.testClock.now();
    f.base.testClock.set(now.sec + seconds, now.frac);
    const QAVClockTime at = f.base.testClock.now();
    unsigned char storage[QAVEventGenerator_STORAGE_SIZE] = {};
    // The event carries the service's current epoch and is copied into raw storage, the form in
    // which onEvent receives its data.
    const PRESPsServiceReaderLivelinessEventStorage event = {service()->readerLivelinessEpoch};
    memcpy(storage, &event, sizeof(event));
    QAVEventGeneratorListener *listener = &service()->eventListeners.readerLiveliness;
    QAVClockTime newTime = {};
    QAVClockTime newSnooze = {};
    const QAVClockTime zero = QAVClockTime_ZERO;
    listener->onEvent(listener, &newTime, &newSnooze, &at, &at, &zero, storage, worker());
}

// Runs the pending events of one listener and leaves the others waiting: of A, B, A a call for A
// fires two and keeps B. An event's due time is not compared with the clock, and a new time asked
// for by the callback is ignored, so each fires once.
int PsReaderEngineTest::runEvents(QAVEventGeneratorListener *listener) {
    // The cast holds only while the facade was set up with the passive generator.
    auto *generator = reinterpret_cast<QAVEventPassiveGenerator *>(service()->facade->eventGenerator);
    int fired = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&generator->pendingList);
    while (node != nullptr) {
        // The successor is fetched first, because the node is unlinked and its event returned to
        // the pool before the loop moves on.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        auto *event = REDAInlineListNode_getRecord<QAVEventGeneratorEvent>(node);
        if (event->listener == listener) {
            REDAInlineList_removeNode(&generator->pendingList, node);
            QAVClockTime newTime = {};
            QAVClockTime newSnooze = {};
            const QAVClockTime now = f.base.testClock.now();
            listener->onEvent(listener, &newTime, &newSnooze, &now, &event->time, &event->snooze,
                              event->storage, worker());
            QAVEventGenerator_returnEvent(generator->eventPool, event);
            ++fired;
        }
        node = next;
    }
    return fired;
}

void PsReaderEngineTest::receive(PsEngineMessage &message) {
    // The descriptor below points into this buffer. As a member it outlives the call, until the
    // next receive() replaces it.
    received_ = message.take();
    QAVNetioReceivedMessage netio = {};
    netio.descriptor.buffer = {(uint32_t)received_.size(), received_.data()};
    netio.descriptor.loan_handle = -1;
    MIGInterpreter *interpreter = service()->facade->interpreter;
    MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, worker());
    ASSERT_NE(context, nullptr);
    MIGInterpreter_parse(interpreter, context, &netio, worker());
}

std::vector<PsEngineSample> PsReaderEngineTest::readAll(PRESLocalEndpoint *reader, bool take) {
    std::vector<PsEngineSample> out;
    Loan loan;
    int32_t failReason = 0;
    if (!readOrTake(take, reader, &loan, -1, PRES_ANY_STATE, PRES_ANY_STATE, PRES_ANY_STATE, &failReason)) {
        ADD_FAILURE() << "read or take failed: " << failReason;
        return out;
    }
    for (int32_t i = 0; i < loan.count; ++i) {
        const PRESSampleInfo &info = *loan.infos[i];
        PsEngineSample sample = {};
        // A sample that only reports a change of state, such as a dispose, has no data to copy;
        // its id and value stay zero.
        if (info.valid_data) {
            sample.data = loan.sample(i);
        }
        sample.sampleState = info.sample_state;
        sample.viewState = info.view_state;
        sample.instanceState = info.instance_state;
        sample.disposedGenerationCount = info.disposed_generation_count;
        sample.noWritersGenerationCount = info.no_writers_generation_count;
        sample.validData = info.valid_data != 0;
        // The low words are enough, because the messages built here always send a high word of 0.
        sample.writerSn = info.writer_sn.low;
        sample.virtualSn = info.virtual_sn.low;
        sample.instance = DDS_InstanceHandle_to_presentationI(info.instance_handle);
        out.push_back(sample);
    }
    return out;
}

std::vector<int32_t> PsReaderEngineTest::values(const std::vector<PsEngineSample> &samples) {
    std::vector<int32_t> out;
    for (const PsEngineSample &sample : samples) {
        // The -1 keeps the place of a sample without data, so tests should not use it as a real
        // value. For 100, no data, 202 this gives {100, -1, 202}, and validValues gives {100,
        // 202}.
        out.push_back(sample.validData ? sample.data.value : -1);
    }
    return out;
}

std::vector<int32_t> PsReaderEngineTest::validValues(const std::vector<PsEngineSample> &samples) {
    std::vector<int32_t> out;
    for (const PsEngineSample &sample : samples) {
        if (sample.validData) {
            out.push_back(sample.data.value);
        }
    }
    return out;
}

PRESCountStatus PsReaderEngineTest::sampleLost(PRESLocalEndpoint *reader) {
    PRESCountStatus status = {};
    // A failed call is recorded but does not end the test, so the caller still gets a status to
    // compare.
    EXPECT_TRUE(PRESPsReader_getSampleLostStatus(handle(reader), &status, false, worker()));
    return status;
}

}  // namespace prestest
