// Hands received discovery announcements to the real discovery plug-ins, as their detectors do:
// on a participant and publish-subscribe service made once per process, with the plug-in
// manager, the participant discovery plug-in and the endpoint discovery plug-in registered and
// enabled. What a participant announcement asserts reaches the presentation participant and the
// endpoint plug-in (which asserts the remote built-in endpoints it announces); what a
// publication or subscription asserts is converted into a remote writer or reader of the
// service.
//
// Input layout: a list of operations, each [operation] [length, 2 octets LE] [sample octets].
// The operation's low 3 bits choose the verb: assert a participant, a publication or a
// subscription read from the sample octets (its encapsulation header first, as the network
// sends it; a captured announcement is a seed as it is), unregister or remove a participant,
// unregister or remove an endpoint. Bits 3-4 choose the GUID prefix (three remote ones and the
// local participant's own), bits 5-7 the endpoint's object id. The detectors take the GUIDs from
// the instance's key, not from the data: so does the target. Only the assert verbs read the
// sample octets, each from a buffer of exactly their size.
//
// What must hold, or the target aborts: once every participant of the input is removed, nothing
// is left of it: no remote participant in the presentation layer, no record in the manager's
// tables, no remote writer or reader in the service beyond those the target started with, and
// every buffer of the type plug-ins' pools back.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/type_plugins.h"
#include "disc/manager/endpoint_api.h"
#include "disc/manager/participant_api.h"
#include "disc/manager/plugin_manager.h"
#include "disc/sedp/simple_endpoint_discovery.h"
#include "disc/spdp/simple_participant_plugin.h"
#include "fuzz/disc_support.h"
#include "fuzz/pres_support.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/worker.h"
#include "pres/service/ps_service.h"

namespace {

constexpr int32_t SERVICE_ID = 1;
constexpr int32_t MANAGER_AREA_LEVEL = 41;  // above the service's (40), as in a participant
constexpr size_t MAX_OPERATIONS = 12;

// The discovery limits of the received data lie above the service's own (user data 64, eight
// properties of 256 characters, ...), so that the conversions meet values they must refuse.
const PRESPropertyEntry LIMITS[] = {
    {"DiscBuiltinUserDataMaxLength", "96", 0},
    {"DiscBuiltinPropertyListMaxLength", "12", 0},
    {"DiscBuiltinPropertyStringMaxLength", "300", 0},
    {"DiscBuiltinTopicDataMaxLength", "96", 0},
    {"DiscBuiltinTopicGroupDataMaxLength", "96", 0},
    {"DiscBuiltinPartitionMaxLength", "300", 0},
    {"DiscBuiltinMaxPartitions", "8", 0},
    {"DiscBuiltinTypeCodeMaxLength", "512", 0},
    {"DiscBuiltinCFTPropertyMaxLength", "300", 0},
    {"DiscBuiltinLocatorFilterSeqMaxLength", "6", 0},
    {"DiscBuiltinLocatorFilterExpMaxLength", "80", 0},
};

const MIGGuidPrefix REMOTE_PREFIXES[] = {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x77, 0x88, 0x99}};
constexpr size_t REMOTE_COUNT = sizeof(REMOTE_PREFIXES) / sizeof(REMOTE_PREFIXES[0]);
// User and built-in writers and readers, keyed and keyless; the last is the participant's.
const MIGEntityId OBJECT_IDS[] = {0x00000102, 0x00000203, 0x00000107, 0x00000204,
                                  0x000100C2, 0x000003C2, 0x000004C7, 0x000001C1};

enum Verb : uint8_t {
    ASSERT_PARTICIPANT,
    ASSERT_PUBLICATION,
    ASSERT_SUBSCRIPTION,
    UNREGISTER_PARTICIPANT,
    REMOVE_PARTICIPANT,
    UNREGISTER_ENDPOINT,
    REMOVE_ENDPOINT,
    REFRESH_PARTICIPANT,  // an announcement of a participant already seen: not new
};

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz_disc_announcements: %s\n", what);
    abort();
}

struct Reader {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginEndpointData endpointData = nullptr;
};

Reader attach(PRESTypePlugin **slot) {
    Reader reader;
    reader.plugin = slot != nullptr ? *slot : nullptr;
    reader.endpointData =
        FuzzDisc_attachReader(reader.plugin, LIMITS, (int32_t)(sizeof(LIMITS) / sizeof(LIMITS[0])), 4);
    return reader;
}

// Made once; lives as long as the process.
struct Environment {
    FuzzPresParticipant *p = nullptr;
    PRESPsService *service = nullptr;
    REDAExclusiveArea *serviceArea = nullptr;
    DISCPluginManager *manager = nullptr;
    DISCSimpleParticipantDiscoveryPlugin *spdp = nullptr;
    DISCSimpleEndpointDiscoveryPlugin *sedp = nullptr;
    MIGGuidPrefix own = {};
    Reader participant;
    Reader publication;
    Reader subscription;
    int32_t remoteWriters = 0;
    int32_t remoteReaders = 0;
};

// Holds an area for a scope, as the detectors' receive threads hold their group's.
class Held {
public:
    Held(REDAExclusiveArea *area, REDAWorker *worker) : area_(area), worker_(worker) {
        if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
            fail("area not entered");
        }
    }
    ~Held() { REDAWorker_leaveExclusiveArea(worker_, nullptr, area_); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    REDAExclusiveArea *area_;
    REDAWorker *worker_;
};

void makePlugins(Environment *e) {
    REDAWorker *w = e->p->worker;
    REDAExclusiveArea *managerArea = REDADatabase_createExclusiveArea(e->p->database, MANAGER_AREA_LEVEL, w);
    MIGGuid guid = {};
    PRESParticipant_getGuid(e->p->participant, &guid);
    e->own = guid.prefix;
    DISCPluginManagerProperty managerProperty = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    managerProperty.hostId = guid.prefix.hostId;
    managerProperty.appId = guid.prefix.appId;
    managerProperty.instanceId = guid.prefix.instanceId;
    e->manager = managerArea == nullptr ? nullptr
                                        : DISCPluginManager_new(e->p->participant, e->p->database,
                                                                managerArea, nullptr, &managerProperty, w);
    if (e->manager == nullptr) {
        fail("no plug-in manager");
    }
    Held held(e->serviceArea, w);
    DISCSimpleParticipantDiscoveryPluginProperty spdp =
        DISCSimpleParticipantDiscoveryPluginProperty_default();
    spdp.guidPrefix = guid.prefix;
    spdp.serviceId = SERVICE_ID;
    e->spdp = DISCSimpleParticipantDiscoveryPlugin_new(e->p->participant, nullptr, 0, e->serviceArea,
                                                       e->serviceArea, &spdp, 0, e->manager, w);
    const DISCSimpleEndpointDiscoveryPluginProperty sedp =
        DISCSimpleEndpointDiscoveryPluginProperty_default(guid.prefix, SERVICE_ID);
    e->sedp = e->spdp == nullptr ? nullptr
                                 : DISCSimpleEndpointDiscoveryPlugin_new(e->p->participant, nullptr, nullptr,
                                                                         &sedp, e->manager, w);
    if (e->sedp == nullptr) {
        fail("no discovery plug-ins");
    }
    DISCPluginManager_onAfterLocalParticipantEnabled(&e->manager->participantListener.base, &guid,
                                                     &e->p->participant->property, w);
    if (!e->spdp->enabled || !e->sedp->enabled) {
        fail("discovery plug-ins not enabled");
    }
}

Environment *environment() {
    static Environment *made = [] {
        auto *e = new Environment{};
        e->p = FuzzPres_participant();
        // The built-in endpoints carry the discovery limits as property lists longer than the
        // small service takes.
        PRESPsServiceProperty property = FuzzPres_serviceProperty();
        property.writerPropertyListMaxLength = property.readerPropertyListMaxLength = 16;
        property.writerPropertyStringMaxLength = property.readerPropertyStringMaxLength = 1024;
        e->service = FuzzPres_enabledService(SERVICE_ID, property);
        e->serviceArea = e->service->serviceExclusiveArea;
        makePlugins(e);
        e->participant = attach(DISCBuiltinTopicParticipantDataPlugin_get());
        e->publication = attach(DISCBuiltinTopicPublicationDataPlugin_get());
        e->subscription = attach(DISCBuiltinTopicSubscriptionDataPlugin_get());
        e->remoteWriters = e->service->count[PRES_PS_SERVICE_REMOTE_WRITER];
        e->remoteReaders = e->service->count[PRES_PS_SERVICE_REMOTE_READER];
        return e;
    }();
    return made;
}

// A sample on loan from a reader's pools, read from octets and given back however the step ends.
class Loan {
public:
    Loan(const Reader &reader, const uint8_t *octets, size_t length) : reader_(reader) {
        sample_ = reader_.plugin->getSample(reader_.endpointData, &handle_);
        if (sample_ == nullptr) {
            fail("a sample was not given back");
        }
        std::unique_ptr<char[]> copy(new char[length > 0 ? length : 1]);
        memcpy(copy.get(), octets, length);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, copy.get(), (int32_t)length);
        void *sample = sample_;
        read_ =
            reader_.plugin->deserialize(reader_.endpointData, &sample, nullptr, &stream, 1, 1, nullptr) != 0;
    }
    ~Loan() { reader_.plugin->returnSample(reader_.endpointData, sample_, handle_); }
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;

    template <typename Sample>
    Sample *sample() {
        return read_ ? static_cast<Sample *>(sample_) : nullptr;
    }

private:
    const Reader &reader_;
    void *sample_ = nullptr;
    void *handle_ = nullptr;
    bool read_ = false;
};

struct Operation {
    Verb verb;
    MIGGuidPrefix prefix;
    MIGEntityId objectId;
    const uint8_t *octets;
    size_t length;
};

DISCSampleOrigin originOf(const MIGGuidPrefix &prefix, MIGEntityId announcerId, int32_t second) {
    return {{prefix, announcerId}, {second, 0}};
}

void assertParticipant(Environment *e, const Operation &op, bool isNew, REDAWorker *w) {
    Loan loan(e->participant, op.octets, op.length);
    auto *sample = loan.sample<DISCBuiltinTopicParticipantData>();
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    sample->participantGuid = {op.prefix, DISC_ENTITY_ID_PARTICIPANT};
    const DISCSampleOrigin origin = originOf(op.prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID, 10);
    const DISCParticipantAssertFlags flags = {1, 0};
    int32_t ignored = 0;
    DISCParticipantDiscoveryPlugin_assertRemoteParticipant(e->spdp->registration, nullptr,
                                                           isNew ? &ignored : nullptr, sample, &origin,
                                                           &e->spdp->cookies[0], &flags, w);
}

void assertEndpoint(Environment *e, const Operation &op, bool subscription, REDAWorker *w) {
    const MIGGuid endpoint = {op.prefix, op.objectId};
    const MIGGuid participant = {op.prefix, DISC_ENTITY_ID_PARTICIPANT};
    if (subscription) {
        Loan loan(e->subscription, op.octets, op.length);
        auto *sample = loan.sample<DISCBuiltinTopicSubscriptionData>();
        if (sample != nullptr) {
            sample->endpointGuid = endpoint;
            sample->participantGuid = participant;
            const DISCSampleOrigin origin = originOf(op.prefix, DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID, 11);
            DISCEndpointDiscoveryPlugin_assertRemoteReader(e->sedp->registration, nullptr, sample, &origin,
                                                           nullptr, w);
        }
        return;
    }
    Loan loan(e->publication, op.octets, op.length);
    auto *sample = loan.sample<DISCBuiltinTopicPublicationData>();
    if (sample != nullptr) {
        sample->endpointGuid = endpoint;
        sample->participantGuid = participant;
        const DISCSampleOrigin origin = originOf(op.prefix, DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID, 11);
        DISCEndpointDiscoveryPlugin_assertRemoteWriter(e->sedp->registration, nullptr, sample, &origin,
                                                       nullptr, w);
    }
}

// Unregisters or removes the endpoint as the kind its object id names.
void endEndpoint(Environment *e, const Operation &op, bool remove, REDAWorker *w) {
    const MIGGuid endpoint = {op.prefix, op.objectId};
    const bool reader = (op.objectId & 0x4) != 0;  // 0x04 and 0x07: readers
    const DISCSampleOrigin origin = originOf(
        op.prefix, reader ? DISC_SEDP_SUBSCRIPTION_WRITER_OBJECT_ID : DISC_SEDP_PUBLICATION_WRITER_OBJECT_ID,
        12);
    DISCEndpointDiscoveryPlugin *r = e->sedp->registration;
    if (remove) {
        reader ? DISCEndpointDiscoveryPlugin_removeRemoteReader(r, nullptr, &endpoint, &origin, w)
               : DISCEndpointDiscoveryPlugin_removeRemoteWriter(r, nullptr, &endpoint, &origin, w);
    } else {
        reader ? DISCEndpointDiscoveryPlugin_unregisterRemoteReader(r, nullptr, &endpoint, &origin, w)
               : DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(r, nullptr, &endpoint, &origin, w);
    }
}

void endParticipant(Environment *e, const MIGGuidPrefix &prefix, bool remove, REDAWorker *w) {
    const MIGGuid guid = {prefix, DISC_ENTITY_ID_PARTICIPANT};
    const DISCSampleOrigin origin = originOf(prefix, DISC_PARTICIPANT_ANNOUNCER_OBJECT_ID, 13);
    const DISCParticipantAssertFlags flags = {1, 0};
    if (remove) {
        DISCParticipantDiscoveryPlugin_removeRemoteParticipant(e->spdp->registration, nullptr, &guid, &origin,
                                                               &flags, w);
    } else {
        DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(e->spdp->registration, nullptr, &guid,
                                                                   &origin, &flags, w);
    }
}

void run(Environment *e, const Operation &op, REDAWorker *w) {
    switch (op.verb) {
        case ASSERT_PARTICIPANT:
        case REFRESH_PARTICIPANT:
            assertParticipant(e, op, op.verb == ASSERT_PARTICIPANT, w);
            break;
        case ASSERT_PUBLICATION:
        case ASSERT_SUBSCRIPTION:
            assertEndpoint(e, op, op.verb == ASSERT_SUBSCRIPTION, w);
            break;
        case UNREGISTER_PARTICIPANT:
        case REMOVE_PARTICIPANT:
            endParticipant(e, op.prefix, op.verb == REMOVE_PARTICIPANT, w);
            break;
        case UNREGISTER_ENDPOINT:
        case REMOVE_ENDPOINT:
            endEndpoint(e, op, op.verb == REMOVE_ENDPOINT, w);
            break;
    }
}

int32_t managerRecords(Environment *e, int32_t cursorIndex, REDAWorker *w) {
    REDACursor *cursor = DISCPluginManager_getCursor(e->manager, cursorIndex, w);
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        fail("no manager cursor");
    }
    const int32_t records = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return records;
}

void expectEveryBufferBack(Environment *e) {
    if (!FuzzDisc_everyBufferBack(e->participant.endpointData, e->publication.endpointData,
                                  e->subscription.endpointData)) {
        fail("a pooled buffer was not given back");
    }
}

// Everything the input asserted is removed; nothing of it may stay.
void expectNothingLeft(Environment *e, REDAWorker *w) {
    for (const MIGGuidPrefix &prefix : REMOTE_PREFIXES) {
        endParticipant(e, prefix, true, w);
        // A fully unregistered participant stays in the presentation layer, marked so, until its
        // lease check purges it: done here as that check would.
        int32_t reason = 0;
        PRESParticipant_removeRemoteParticipantWithEndpoints(e->p->participant, &reason, &prefix, w);
        PRESRemoteParticipantProperty property = {};
        if (PRESParticipant_getRemoteParticipantProperty(e->p->participant, &property, &prefix, w)) {
            fail("a removed participant stayed in the presentation layer");
        }
    }
    if (e->service->count[PRES_PS_SERVICE_REMOTE_WRITER] != e->remoteWriters ||
        e->service->count[PRES_PS_SERVICE_REMOTE_READER] != e->remoteReaders) {
        fail("remote endpoints of removed participants stayed in the service");
    }
    for (int32_t index :
         {DISC_PLUGIN_MANAGER_CURSOR_REMOTE_PARTICIPANTS, DISC_PLUGIN_MANAGER_CURSOR_REMOTE_WRITERS,
          DISC_PLUGIN_MANAGER_CURSOR_REMOTE_READERS}) {
        if (managerRecords(e, index, w) != 0) {
            fail("a discovery record outlived its participant");
        }
    }
    expectEveryBufferBack(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    REDAWorker *w = e->p->worker;
    Held held(e->serviceArea, w);
    size_t at = 0;
    for (size_t n = 0; n < MAX_OPERATIONS && at + 3 <= size; ++n) {
        const uint8_t code = data[at];
        const size_t length = std::min<size_t>(size - at - 3, (size_t)(data[at + 1] | data[at + 2] << 8));
        const size_t prefixIndex = (code >> 3) & 0x3;
        const Operation op = {static_cast<Verb>(code & 0x7),
                              prefixIndex < REMOTE_COUNT ? REMOTE_PREFIXES[prefixIndex] : e->own,
                              OBJECT_IDS[code >> 5], data + at + 3, length};
        at += 3 + length;
        run(e, op, w);
    }
    expectNothingLeft(e, w);
    return 0;
}
