// Drives the inter-participant liveliness channel's reader with input-chosen messages: a real
// participant with the channel made and enabled on it (once per process), three remote
// participants known to it, and a service table that attaches the channel's type plug-in to its
// reader as the service does (the channel's own bound on a message's data octets included).
//
// The input is a list of messages, each a flags octet (bit 0: valid data; bits 1-2: the sending
// participant, 3 being one the participant does not know), a length octet and that many octets
// of serialized sample, encapsulation header first. Each message's key hash is computed from its
// octets and the message read into a sample of the reader's pool, as the reader's queue does; the
// messages read are then taken by the channel's data-available callback.
//
// Checked beyond what the sanitizers catch: a key hash from octets equals the one of the sample
// read from them; no sample holds more data than the bound; and a remote participant's liveliness
// moves exactly when a valid message of its own writer asserts a kind this system writes (its
// manual time only for a manual message).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/pres_support.h"
#include "platform/reda/worker.h"
#include "pres/participant/inter_participant_channel.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/reader/ps_reader.h"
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

// The service the channel makes its endpoints in: records that are only handed back, and the
// reader's endpoint data made from the property the channel gives.
struct ChannelService {
    PRESService table;  // first: the participant calls the table with the record
    PRESGroup publisher;
    PRESGroup subscriber;
    PRESPsWriter writer;
    PRESPsReader reader;
    const PRESTypePlugin *plugin;
    PRESTypePluginEndpointData readerData;
    PRESPsReaderListener *readerListener;
};

ChannelService *service(PRESService *table) {
    return reinterpret_cast<ChannelService *>(table);
}

// The reader's endpoint data, attached as the service attaches it: the reader property's list
// handed over as the endpoint's properties, a keyed sample pool.
PRESTypePluginEndpointData attachReader(const PRESTypePlugin *plugin, const REDAWeakReference *topicWR,
                                        const PRESPsReaderProperty &property, REDAWorker *worker) {
    FuzzPresParticipant *p = FuzzPres_participant();
    PRESTypePluginParticipantData participantData = nullptr;
    if (!PRESParticipant_lookupTypePluginParticipantData(p->participant, *topicWR, &participantData,
                                                         worker)) {
        return nullptr;
    }
    std::vector<PRESPropertyEntry> entries;
    for (int32_t i = 0; i < property.propertyList.length; ++i) {
        const PRESProperty &entry = property.propertyList.entries[i];
        entries.push_back({entry.name, entry.value, entry.propagate});
    }
    PRESTypePluginEndpointInfo info = {};
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
    info.initialSamples = 4;
    info.maxSamples = (int32_t)MAX_MESSAGES;
    info.keyPoolEnabled = 1;
    info.initialKeys = 1;
    info.maxKeys = 4;
    info.properties = {(int32_t)entries.size(), entries.data()};
    return plugin->onEndpointAttached(participantData, &info, 1, nullptr);
}

void makeTable(ChannelService *s) {
    PRESService &t = s->table;
    t.createGroup = [](PRESService *table, int32_t *, int32_t *, int32_t kind, const void *, const void *,
                       uint32_t, REDAExclusiveArea *, REDAWorker *) -> PRESGroup * {
        PRESGroup *group = kind == PRES_INTER_PARTICIPANT_PUBLISHER_GROUP_KIND ? &service(table)->publisher
                                                                               : &service(table)->subscriber;
        group->service = table;
        return group;
    };
    t.createLocalEndpoint = [](PRESService *table, int32_t *, int32_t *, PRESGroup *,
                               const REDAWeakReference *topicWR, const PRESTypePlugin *plugin,
                               MIGEntityId objectId, const void *property, const void *listener, uint32_t,
                               REDAWorker *worker) -> PRESLocalEndpoint * {
        ChannelService *self = service(table);
        if (objectId == PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID) {
            self->writer.head.service = table;
            return &self->writer.head;
        }
        self->plugin = plugin;
        self->readerData =
            attachReader(plugin, topicWR, *static_cast<const PRESPsReaderProperty *>(property), worker);
        self->readerListener = static_cast<PRESPsReaderListener *>(const_cast<void *>(listener));
        self->reader.head.service = table;
        return self->readerData != nullptr ? &self->reader.head : nullptr;
    };
    t.enableGroup = [](PRESService *, int32_t *, PRESGroup *, REDAWorker *) { return true; };
    t.enableLocalEndpoint = [](PRESService *, int32_t *, PRESLocalEndpoint *, REDAWorker *) { return true; };
    t.assertRemoteEndpoint = [](PRESService *, int32_t *, const void *, const void *, REDAWorker *) {
        return true;
    };
}

ChannelService *environment() {
    static ChannelService *made = [] {
        FuzzPresParticipant *p = FuzzPres_participant();
        auto *s = new ChannelService{};
        makeTable(s);
        if (!PRESParticipant_assertService(p->participant, SERVICE_ID, &s->table, p->worker)) {
            fail("no service");
        }
        PRESInterParticipantProperty config = {};
        config.serviceId = SERVICE_ID;
        config.maxDataLength = MAX_DATA_LENGTH;
        PRESInterParticipant *channel = PRESInterParticipant_new(
            p->participant, PRESParticipant_getFacade(p->participant), nullptr, nullptr, &config, p->worker);
        if (channel == nullptr || !PRESInterParticipant_enable(channel, p->worker) ||
            s->readerListener == nullptr || s->readerListener->onDataAvailable == nullptr) {
            fail("no channel");
        }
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
        return s;
    }();
    return made;
}

// ---- what the reader's take hands out ----

struct Taken {
    std::vector<void *> samples;
    std::vector<void *> handles;
    std::vector<PRESSampleInfo> infos;
    std::vector<PRESSampleInfo *> infoPointers;
    std::vector<MIGGuid> writers;  // of each sample
};
Taken *g_taken = nullptr;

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

bool samePrefix(const MIGGuidPrefix &a, const PRESInterParticipantKey &key) {
    return a.hostId == key.hostId && a.appId == key.appId && a.instanceId == key.instanceId;
}

// The key hash from the octets, which must be the one of the sample read from them when that
// read succeeds.
void readMessage(ChannelService *s, std::vector<char> &octets, uint8_t flags, Taken &taken) {
    QAVCdrStream stream = {};
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    MIGKeyHash fromOctets = {};
    const bool hashed = s->plugin->serializedSampleToKeyHash(s->readerData, &stream, &fromOctets, 1, nullptr);
    if (hashed && fromOctets.length != 16) {
        fail("a key hash not of 16 octets");
    }
    void *handle = nullptr;
    void *sample = s->plugin->getSample(s->readerData, &handle);
    if (sample == nullptr) {
        fail("the reader's sample pool ran dry");
    }
    QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
    if (!s->plugin->deserialize(s->readerData, &sample, nullptr, &stream, 1, 1, nullptr)) {
        s->plugin->returnSample(s->readerData, sample, handle);
        return;
    }
    const auto *read = static_cast<const PRESInterParticipantParameter *>(sample);
    if (read->data.length < 0 || read->data.length > MAX_DATA_LENGTH ||
        (read->data.length > 0 && read->data.buffer == nullptr)) {
        fail("a sample's data past the bound");
    }
    MIGKeyHash fromSample = {};
    if (!hashed || !s->plugin->instanceToKeyHash(s->readerData, &fromSample, sample) ||
        fromSample.length != 16 || memcmp(fromSample.value, fromOctets.value, 16) != 0) {
        fail("the key hash from octets differs from the sample's");
    }
    taken.samples.push_back(sample);
    taken.handles.push_back(handle);
    const MIGGuid writer = {SENDERS[(flags >> 1) & 3], PRES_INTER_PARTICIPANT_WRITER_OBJECT_ID};
    PRESSampleInfo info = {};
    info.valid_data = flags & 1;
    const uint32_t words[4] = {writer.prefix.hostId, writer.prefix.appId, writer.prefix.instanceId,
                               writer.objectId};
    for (int i = 0; i < 16; ++i) {
        info.publication_handle.keyHash.value[i] = (unsigned char)(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    info.publication_handle.keyHash.length = 16;
    info.publication_handle.isValid = 1;
    taken.infos.push_back(info);
    taken.writers.push_back(writer);
}

// What the callback must do to one participant's liveliness: 0 nothing, 1 automatic, 2 both.
int expectedUpdate(const Taken &taken, const MIGGuidPrefix &prefix) {
    int expected = 0;
    for (size_t i = 0; i < taken.samples.size(); ++i) {
        const PRESSampleInfo &info = taken.infos[i];
        const auto *sample = static_cast<const PRESInterParticipantParameter *>(taken.samples[i]);
        const uint32_t kind = sample->key.kind;
        const MIGGuid &writer = taken.writers[i];
        if (info.valid_data && samePrefix(prefix, sample->key) &&
            memcmp(&writer.prefix, &prefix, sizeof(prefix)) == 0 &&
            (kind == PRES_INTER_PARTICIPANT_KIND_AUTOMATIC || kind == PRES_INTER_PARTICIPANT_KIND_MANUAL)) {
            expected = kind == PRES_INTER_PARTICIPANT_KIND_MANUAL ? 2 : (expected > 1 ? expected : 1);
        }
    }
    return expected;
}

}  // namespace

bool PRESPsReader_take(PRESPsReader *, int32_t *, void ***samplesOut, int32_t *countOut,
                       PRESSampleInfo ***infosOut, PRESPsReaderLoanToken *loanOut, int32_t, int32_t, int32_t,
                       int32_t, REDAWorker *) {
    if (g_taken == nullptr) {
        return false;
    }
    Taken &t = *g_taken;
    t.infoPointers.clear();
    for (PRESSampleInfo &info : t.infos) {
        t.infoPointers.push_back(&info);
    }
    *samplesOut = t.samples.data();
    *infosOut = t.infoPointers.data();
    *countOut = (int32_t)t.samples.size();
    *loanOut = *countOut;
    return true;
}

void PRESPsReader_finish(PRESPsReader *, void **, int32_t count, PRESSampleInfo **,
                         PRESPsReaderLoanToken loan, REDAWorker *) {
    if (g_taken == nullptr || loan != count || count != (int32_t)g_taken->samples.size()) {
        fail("a loan finished that was not taken");
    }
    ChannelService *s = environment();
    for (size_t i = 0; i < g_taken->samples.size(); ++i) {
        s->plugin->returnSample(s->readerData, g_taken->samples[i], g_taken->handles[i]);
    }
    g_taken->samples.clear();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ChannelService *s = environment();
    FuzzPresParticipant *p = FuzzPres_participant();
    Taken taken;
    size_t at = 0;
    while (at + 2 <= size && taken.samples.size() < MAX_MESSAGES) {
        const uint8_t flags = data[at];
        const size_t length = data[at + 1] <= size - at - 2 ? data[at + 1] : size - at - 2;
        // The message alone in a buffer of its size: a read past it is caught.
        std::vector<char> octets(data + at + 2, data + at + 2 + length);
        readMessage(s, octets, flags, taken);
        at += 2 + length;
    }
    Liveliness before[KNOWN_SENDERS];
    int expected[KNOWN_SENDERS];
    for (int i = 0; i < KNOWN_SENDERS; ++i) {
        before[i] = livelinessOf(SENDERS[i]);
        expected[i] = expectedUpdate(taken, SENDERS[i]);
    }
    const size_t count = taken.samples.size();
    g_taken = &taken;
    s->readerListener->onDataAvailable(s->readerListener, &s->reader, p->worker);
    g_taken = nullptr;
    if (!taken.samples.empty()) {
        fail("the callback did not finish its loan");
    }
    for (int i = 0; i < KNOWN_SENDERS; ++i) {
        const Liveliness after = livelinessOf(SENDERS[i]);
        const bool automaticMoved = !sameTime(after.automatic, before[i].automatic);
        const bool manualMoved = !sameTime(after.manual, before[i].manual);
        if (automaticMoved != (expected[i] >= 1) || manualMoved != (expected[i] == 2)) {
            fprintf(stderr, "participant %d of %zu messages: expected %d, automatic %d, manual %d\n", i,
                    count, expected[i], automaticMoved, manualMoved);
            fail("liveliness moved other than the messages assert");
        }
    }
    return 0;
}
