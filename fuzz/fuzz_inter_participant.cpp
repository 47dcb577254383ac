// Drives the inter-participant liveliness channel's reader with input-chosen messages: a real
// participant with a real publish-subscribe service and the channel made and enabled on it (once
// per process), three remote participants known to it.
//
// The input is a list of messages, each a flags octet (bit 0: a write, else a dispose of the
// message's instance; bits 1-2: the sending participant, 3 being one the participant does not
// know), a length octet and that many octets of serialized sample, encapsulation header first.
// Each message's key hash is computed from its octets and the message read into a sample of the
// reader's type, then added to the reader's real collator as a sample of the sender's writer; the
// messages are then taken by the channel's data-available callback. At the end every instance is
// unregistered, which the reader's zero autopurge delays remove at once.
//
// Checked beyond what the sanitizers catch: a key hash from octets equals the one of the sample
// read from them; no sample holds more data than the bound; a remote participant's liveliness
// moves exactly when the newest write of an instance not disposed since, of its own writer,
// asserts a kind this system writes (its manual time only for a manual one: the reader keeps the
// newest write per instance, and a dispose purges the instance at once); and the callback leaves
// nothing in the collator and no loan.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "fuzz/pres_support.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_service.h"
#include "pres/service/ps_service_internal.h"
#include "wire/cdr/stream.h"

namespace {

constexpr int32_t SERVICE_ID = 1;
constexpr int32_t MAX_DATA_LENGTH = 16;
constexpr size_t MAX_MESSAGES = 16;
// Participants of one host, told apart by their application or instance id alone; the last is
// unknown to the participant.
const MIGGuidPrefix SENDERS[4] = {{0x0A, 1, 1}, {0x0A, 1, 2}, {0x0A, 2, 1}, {0x0A, 2, 2}};
constexpr int KNOWN_SENDERS = 3;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz_inter_participant: %s\n", what);
    abort();
}

struct Environment {
    PRESPsService *service;
    PRESInterParticipant *channel;
    PRESPsServiceReaderRW *reader;  // the channel reader's record
};

// The channel reader's record, claimed through cursor (started here; the caller finishes it).
PRESPsServiceReaderRW *claimReader(PRESPsService *service, PRESPsReader *reader, REDACursor **cursor,
                                   REDAWorker *worker) {
    *cursor = PRESPsService_startCursor(&service->readerTable, 1, PRES_PS_SERVICE_READER_TABLE, false, "fuzz",
                                        worker);
    if (*cursor == nullptr || !REDACursor_gotoWeakReference(*cursor, nullptr, &reader->recordWR)) {
        fail("no reader record");
    }
    auto *record = static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(*cursor));
    if (record == nullptr || record->collator == nullptr) {
        fail("no reader collator");
    }
    return record;
}

PRESInterParticipant *makeChannel(FuzzPresParticipant *p) {
    PRESInterParticipantProperty config = {};
    config.serviceId = SERVICE_ID;
    config.maxDataLength = MAX_DATA_LENGTH;
    config.writerTemplate = PRES_PS_WRITER_PROPERTY_DEFAULT;
    config.writerTemplate.resourceLimits = {16, 16, -1, 8, 8, -1, 1, 1};
    config.readerTemplate = PRES_PS_READER_PROPERTY_DEFAULT;
    config.readerTemplate.resourceLimits = {16, 64, -1, 8, 64, -1, 1, 1};
    PRESInterParticipant *channel = PRESInterParticipant_new(
        p->participant, PRESParticipant_getFacade(p->participant), nullptr, nullptr, &config, p->worker);
    if (channel == nullptr || !PRESInterParticipant_enable(channel, p->worker) ||
        channel->reader->listener.onDataAvailable == nullptr) {
        fail("no channel");
    }
    return channel;
}

Environment *environment() {
    static Environment *made = [] {
        FuzzPresParticipant *p = FuzzPres_participant();
        auto *e = new Environment{};
        e->service = FuzzPres_enabledService(SERVICE_ID);
        e->channel = makeChannel(p);
        REDACursor *cursor = nullptr;
        e->reader = claimReader(e->service, e->channel->reader->reader, &cursor, p->worker);
        // What the callback leaves goes at once when unregistered or disposed.
        const PRESReaderDataLifecycleQosPolicy purgeAtOnce = {{0, 0}, {0, 0}};
        PRESReaderStateMask stateMask = 0;
        PRESCstReaderCollator_setReaderDataLifecycle(e->reader->collator, p->worker, &purgeAtOnce, &stateMask,
                                                     nullptr);
        REDACursor_finish(cursor);
        PRESRemoteParticipantProperty remote = {};
        remote.protocolVersion = 0x0201;
        remote.leaseDuration = QAVClockTime_INFINITE;
        remote.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
        for (int i = 0; i < KNOWN_SENDERS; ++i) {
            if (!PRESParticipant_assertRemoteParticipant(p->participant, nullptr, &SENDERS[i], &remote,
                                                         p->worker)) {
                fail("no remote participant");
            }
        }
        return e;
    }();
    return made;
}

struct Liveliness {
    QAVClockTime manual;
    QAVClockTime automatic;
};

Liveliness livelinessOf(const MIGGuidPrefix &prefix) {
    FuzzPresParticipant *p = FuzzPres_participant();
    Liveliness l = {};
    if (!PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(p->participant, &l.manual, &l.automatic,
                                                                 &prefix, p->worker)) {
        fail("no liveliness of a known participant");
    }
    return l;
}

bool sameTime(const QAVClockTime &a, const QAVClockTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// One message as the reader keeps it: its instance's key and the sender of its newest write.
struct Message {
    PRESInterParticipantKey key;
    MIGGuidPrefix writer;
    MIGKeyHash keyHash;
};
using Newest = std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, Message>;

bool copyKey(void *to, const void *from, void *) {
    static_cast<PRESInterParticipantParameter *>(to)->key =
        static_cast<const PRESInterParticipantParameter *>(from)->key;
    static_cast<PRESInterParticipantParameter *>(to)->data.length = 0;
    return true;
}

// Adds one change of the instance of keyHash to the collator, as received from writerPrefix's
// writer (whose information a remote writer's sample carries).
void addChange(PRESCstReaderCollator *collator, const PRESInterParticipantParameter *sample,
               const MIGKeyHash &keyHash, const MIGGuidPrefix &writerPrefix, int32_t changeKind) {
    const MIGGuid writer = {writerPrefix, PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID};
    const QAVClockTime now = {2000, 0};
    int dataAvailable = 0, lost = 0, rejected = 0;
    int32_t reason = 0;
    PRESInstanceHandle rejectedInstance = PRES_INSTANCE_HANDLE_NIL;
    PRESReaderStateMask stateMask = 0;
    if (!PRESCstReaderCollator_addSample(collator, &dataAvailable, &lost, &rejected, &reason,
                                         &rejectedInstance, copyKey, sample, nullptr, &writer, &keyHash,
                                         nullptr, changeKind, &now, &now, &stateMask, nullptr) ||
        rejected != 0) {
        fail("a change the reader could not keep");
    }
    for (PRESCstReaderCollatorEntry *entry = collator->visibleHead; entry != nullptr;
         entry = entry->visibleNext) {
        entry->writerInfoValid = 1;
    }
}

// The key hash from the octets, which must be the one of the sample read from them when that
// read succeeds; the message then goes to the collator.
void readMessage(Environment *e, std::vector<char> &octets, uint8_t flags, Newest &newest) {
    const PRESTypePlugin *plugin = e->reader->typePlugin;
    void *endpointData = e->reader->endpointData;
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    MIGKeyHash fromOctets = {};
    const bool hashed = plugin->serializedSampleToKeyHash(endpointData, &stream, &fromOctets, 1, nullptr);
    if (hashed && fromOctets.length != 16) {
        fail("a key hash not of 16 octets");
    }
    void *handle = nullptr;
    void *sample = plugin->getSample(endpointData, &handle);
    if (sample == nullptr) {
        fail("the reader's sample pool ran dry");
    }
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    if (!plugin->deserialize(endpointData, &sample, nullptr, &stream, 1, 1, nullptr)) {
        plugin->returnSample(endpointData, sample, handle);
        return;
    }
    const auto *read = static_cast<const PRESInterParticipantParameter *>(sample);
    if (read->data.length < 0 || read->data.length > MAX_DATA_LENGTH ||
        (read->data.length > 0 && read->data.buffer == nullptr)) {
        fail("a sample's data past the bound");
    }
    MIGKeyHash fromSample = {};
    if (!hashed || !plugin->instanceToKeyHash(endpointData, &fromSample, sample) || fromSample.length != 16 ||
        memcmp(fromSample.value, fromOctets.value, 16) != 0) {
        fail("the key hash from octets differs from the sample's");
    }
    const MIGGuidPrefix writer = SENDERS[(flags >> 1) & 3];
    const bool write = (flags & 1) != 0;
    addChange(e->reader->collator, write ? read : nullptr, fromOctets, writer,
              write ? PRES_CST_READER_COLLATOR_CHANGE_WRITE : PRES_CST_READER_COLLATOR_CHANGE_DISPOSE);
    const PRESInterParticipantKey &k = read->key;
    if (write) {
        newest[{k.hostId, k.appId, k.instanceId, k.kind}] = {k, writer, fromOctets};
    } else {
        // With no autopurge delay a dispose takes the instance's samples with it at once.
        newest.erase({k.hostId, k.appId, k.instanceId, k.kind});
    }
    plugin->returnSample(endpointData, sample, handle);
}

bool samePrefix(const MIGGuidPrefix &a, const PRESInterParticipantKey &key) {
    return a.hostId == key.hostId && a.appId == key.appId && a.instanceId == key.instanceId;
}

// What the callback must do to one participant's liveliness: 0 nothing, 1 automatic, 2 both.
int expectedUpdate(const Newest &newest, const MIGGuidPrefix &prefix) {
    int expected = 0;
    for (const auto &[key, message] : newest) {
        const uint32_t kind = message.key.kind;
        if (samePrefix(prefix, message.key) && memcmp(&message.writer, &prefix, sizeof(prefix)) == 0 &&
            (kind == PRES_INTER_PARTICIPANT_KIND_AUTOMATIC || kind == PRES_INTER_PARTICIPANT_KIND_MANUAL)) {
            expected = kind == PRES_INTER_PARTICIPANT_KIND_MANUAL ? 2 : (expected > 1 ? expected : 1);
        }
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    FuzzPresParticipant *p = FuzzPres_participant();
    Newest newest;
    REDACursor *cursor = nullptr;
    claimReader(e->service, e->channel->reader->reader, &cursor, p->worker);
    size_t at = 0;
    for (size_t messages = 0; at + 2 <= size && messages < MAX_MESSAGES; ++messages) {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1] <= size - at - 2 ? data[at + 1] : size - at - 2;
        // The message alone in a buffer of its size: a read past it is caught.
        std::vector<char> octets(data + at + 2, data + at + 2 + length);
        readMessage(e, octets, flags, newest);
        at += 2 + length;
    }
    // The reception path lets go of the reader's record before the listeners run.
    REDACursor_finish(cursor);
    Liveliness before[KNOWN_SENDERS];
    int expected[KNOWN_SENDERS];
    for (int i = 0; i < KNOWN_SENDERS; ++i) {
        before[i] = livelinessOf(SENDERS[i]);
        expected[i] = expectedUpdate(newest, SENDERS[i]);
    }
    PRESPsReaderListener *listener = &e->channel->reader->listener;
    listener->onDataAvailable(listener, e->channel->reader->reader, p->worker);
    for (int i = 0; i < KNOWN_SENDERS; ++i) {
        const Liveliness after = livelinessOf(SENDERS[i]);
        const bool automaticMoved = !sameTime(after.automatic, before[i].automatic);
        const bool manualMoved = !sameTime(after.manual, before[i].manual);
        if (automaticMoved != (expected[i] >= 1) || manualMoved != (expected[i] == 2)) {
            fprintf(stderr, "participant %d of %zu instances: expected %d, automatic %d, manual %d\n", i,
                    newest.size(), expected[i], automaticMoved, manualMoved);
            fail("liveliness moved other than the messages assert");
        }
    }
    PRESPsServiceReaderRW *reader = claimReader(e->service, e->channel->reader->reader, &cursor, p->worker);
    if (reader->collator->visibleEntryCount != 0 || reader->collator->loanedSamples != 0) {
        fail("the callback left samples or a loan");
    }
    for (const auto &[key, message] : newest) {
        addChange(reader->collator, nullptr, message.keyHash, message.writer,
                  PRES_CST_READER_COLLATOR_CHANGE_UNREGISTER);
    }
    if (reader->collator->visibleEntryCount != 0 || reader->collator->instanceCount != 0) {
        fail("instances outlived their unregistration");
    }
    REDACursor_finish(cursor);
    return 0;
}
