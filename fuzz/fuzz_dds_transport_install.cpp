// The participant's transport configurator installing what its property strings configure: the
// built-in transports the mask names, made from their records read from the properties (sockets
// and shared memory included), then each entry of "dds.transport.load_plugins" (a built-in kind
// made from its own properties, or a create function registered by name, or one a library
// exports), its aliases and network address registered, the default routes added; then
// finalization, which deletes every plug-in and waits for the network configurator's tables to
// go. fuzz_dds_transport_properties reads the same strings without creating anything.
//
// The configurator runs over a real database whose cleanup thread is stood in for by a timer that
// runs one cleanup pass on the target's thread when finalization wakes it, as the configurator's
// tests do, so an input needs no thread. Run it inside scripts/netns: the sockets it opens are on
// the namespace's loopback.
//
// Create functions registered by name: "fuzz.fake" (a plug-in of a class of its own that opens
// nothing) and "fuzz.null" (a creation that fails). No library is ever loaded: a ".library" value
// the configurator would open (a bare name or an absolute path) is moved under a folder that does
// not exist, so the loader's failure path is reached and the refusal of a relative path is kept.
//
// Input layout: [builtin mask: its bits 0x1 UDPv4, 0x2 shared memory, 0x8 UDPv6] then lines
// "name=value" as fuzz_dds_transport_properties reads them.
//
// What must hold, or the target aborts: an enabled configurator has every built-in plug-in it
// kept among the installed ones; finalization answers OK and leaves the record empty; every fake
// plug-in created is deleted exactly once (the address sanitizer finds the real ones' leaks).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_transport_support.h"
#include "dds_c/participant/participant_configurator.h"
#include "dds_c/participant/participant_impl.h"
#include "fuzz/property_lines.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/cdr/rtps_primitives.h"

namespace {

[[noreturn]] void fail(const char *what, int code) {
    fprintf(stderr, "fuzz_dds_transport_install: %s (%d)\n", what, code);
    abort();
}

int g_fakesAlive = 0;

struct FakePlugin {
    VORN_Transport_Plugin plugin;  // first: the table leads to the record
    VORN_Transport_Property property;
};

VORN_Transport_Plugin *createFake(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    auto *fake = new FakePlugin{};
    ++g_fakesAlive;
    fake->property.classid = VORN_TRANSPORT_CLASSID_RESERVED_RANGE + 1;
    fake->property.gather_send_buffer_count_max = 16;
    fake->property.message_size_max = 9216;
    fake->plugin.property = &fake->property;
    fake->plugin.unshare_recvresource_rrEA = VORN_Transport_Plugin_unshareRecvResourceTrue;
    fake->plugin.unshare_sendresource_srEA = VORN_Transport_Plugin_unshareSendResourceTrue;
    fake->plugin.reserved = VORN_Transport_Plugin_reservedTrue;
    fake->plugin.get_class_name_cEA = [](VORN_Transport_Plugin *) { return "fuzz.fake"; };
    fake->plugin.string_to_address_cEA = [](VORN_Transport_Plugin *, QAVNetioAddress *out, const char *text) {
        return QAVNetioAddress_fromString(out, text);
    };
    fake->plugin.get_receive_interfaces_cEA = [](VORN_Transport_Plugin *, bool *overflow, int32_t *count,
                                                 VORN_Transport_Interface *, int32_t) {
        *overflow = false;
        *count = 0;
        return true;
    };
    fake->plugin.delete_cEA = [](VORN_Transport_Plugin *plugin, REDAWorker *) {
        --g_fakesAlive;
        delete reinterpret_cast<FakePlugin *>(plugin);
    };
    return &fake->plugin;
}

VORN_Transport_Plugin *createNothing(QAVNetioAddress *, DDS_PropertyQosPolicy *) {
    return nullptr;
}

// The database's cleanup thread: finalization's wake-up runs one cleanup pass at once.
struct CleanupTimer {
    QAVEventTimer timer;  // first: handed out as the timer
    REDADatabase *database = nullptr;
    REDAWorker *worker = nullptr;
};

struct Environment {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    REDAExclusiveArea *tableArea;
    QAVOsapiSemaphore *shutdown;
    CleanupTimer cleanup;
    QAVEventActiveDatabase activeDatabase;
};

Environment *makeEnvironment() {
    auto *e = new Environment{};
    e->factory = REDAWorkerFactory_new(16);
    e->worker = e->factory != nullptr ? REDAWorkerFactory_createWorker(e->factory, "fuzz") : nullptr;
    REDAExclusiveArea *databaseArea =
        e->worker != nullptr ? REDAWorkerFactory_createExclusiveArea(e->factory, 50) : nullptr;
    const REDADatabaseProperty property = REDA_DATABASE_PROPERTY_DEFAULT;
    e->database =
        databaseArea != nullptr ? REDADatabase_new(e->factory, databaseArea, &property, e->worker) : nullptr;
    e->tableArea =
        e->database != nullptr ? REDADatabase_createExclusiveArea(e->database, 10, e->worker) : nullptr;
    e->shutdown = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
    if (e->tableArea == nullptr || e->shutdown == nullptr) {
        fail("no database", 0);
    }
    e->cleanup.database = e->database;
    e->cleanup.worker = e->worker;
    e->cleanup.timer.start = [](QAVEventTimer *, const char *) { return 1; };
    e->cleanup.timer.sleep = [](QAVEventTimer *, const QAVClockTime *) { return 1; };
    e->cleanup.timer.wakeup = [](QAVEventTimer *t) {
        CleanupTimer *self = reinterpret_cast<CleanupTimer *>(t);
        REDADatabase_cleanup(self->database, nullptr, self->worker);
        return 1;
    };
    e->activeDatabase.database = e->database;
    e->activeDatabase.timer = &e->cleanup.timer;
    if (VORN_Transport_Support_register_create_function("fuzz.fake", createFake) != DDS_RETCODE_OK ||
        VORN_Transport_Support_register_create_function("fuzz.null", createNothing) != DDS_RETCODE_OK) {
        fail("no create function", 0);
    }
    return e;
}

// A library the configurator would open moves under a folder that does not exist.
std::string unloadable(const std::string &name, const std::string &value) {
    const std::string suffix = ".library";
    const bool library =
        name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!library || (value.find('/') != std::string::npos && value[0] != '/')) {
        return value;
    }
    return "/nonexistent-fuzz-library/" + value;
}

// Every built-in plug-in the configurator kept is one the network configurator installed.
void checkInstalled(DDS_DomainParticipantConfigurator *configurator, REDAWorker *worker) {
    int32_t installed = -1;
    if (!QAVNetioConfigurator_getInstalledTransportPluginCount(configurator->netio_configurator, &installed,
                                                               worker)) {
        fail("no installed count", 0);
    }
    int32_t kept = 0;
    for (VORN_Transport_Plugin *plugin : configurator->builtin_plugins) {
        kept += plugin != nullptr ? 1 : 0;
    }
    if (kept > installed) {
        fail("a built-in plug-in kept was not installed", installed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Environment *e = makeEnvironment();
    if (size == 0) {
        return 0;
    }
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantQos_initialize(&qos);
    qos.transport_builtin.mask =
        data[0] & (DDS_TRANSPORTBUILTIN_UDPv4 | DDS_TRANSPORTBUILTIN_SHMEM | DDS_TRANSPORTBUILTIN_UDPv6);
    DDS_PropertyQosPolicy all;
    DDS_PropertyQosPolicy_initialize(&all);
    FuzzDds_addPropertyLines(&all, data + 1, size - 1, unloadable);

    static DDS_DomainParticipantImpl participant;
    memset(&participant, 0, sizeof(participant));
    DDS_DomainParticipantConfigurator *configurator = &participant.configurator;
    const DDS_Duration_t timeout = {10, 0};
    if (DDS_DomainParticipantConfigurator_initialize(configurator, &qos, &e->activeDatabase, e->tableArea,
                                                     e->shutdown, &timeout, e->worker) != DDS_RETCODE_OK) {
        fail("the configurator was not initialized", 0);
    }
    MIGGuid guid = {};
    guid.prefix.hostId = 0x7f000001;
    if (DDS_DomainParticipantConfigurator_enable(configurator, &guid, nullptr, &participant, &all,
                                                 e->worker) == DDS_RETCODE_OK) {
        checkInstalled(configurator, e->worker);
    }
    const DDS_ReturnCode_t finalized = DDS_DomainParticipantConfigurator_finalize(configurator, e->worker);
    if (finalized != DDS_RETCODE_OK || configurator->netio_configurator != nullptr) {
        fail("finalization failed", finalized);
    }
    if (g_fakesAlive != 0) {
        fail("fake plug-ins outlived finalization", g_fakesAlive);
    }
    DDS_PropertyQosPolicy_finalize(&all);
    DDS_DomainParticipantQos_finalize(&qos);
    return 0;
}
