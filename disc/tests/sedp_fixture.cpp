/*
 * Drives endpoint discovery tests from both ends: a side starts a real participant with a
 * discovery plug-in on its service, and a spy records what that plug-in's detector readers take.
 * Discovery is one-way per call: discoverBy first asserts the calling side in the other
 * participant, then hands the other's plug-in a matching participant sample. Samples then reach
 * the spy's callback on a receive thread, which copies them into a list guarded by a mutex, where
 * waitFor and received see them. A side must be started before it forwards endpoint events, is
 * discovered or has a spy attached, because each of these uses its participant or plug-in.
 */
#include "disc/tests/sedp_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "disc/sedp/sedp_internal.h"
#include "pres/participant/topic.h"
#include "pres/reader/ps_reader.h"
#include "pres/service/ps_group.h"
#include "pres/service/ps_group_access.h"
#include "pres/service/ps_service.h"
#include "pres/tests/ps_pair_type.h"

namespace disctest {

namespace {

// The spies by the listener they took over; the detectors' threads look them up.
std::mutex g_spiesMutex;
std::vector<std::pair<PRESPsReaderListener *, SedpDetectorSpy *>> g_spies;

// Returns null when no spy is registered for the listener. The mutex covers only the search, so
// the pointer outlives the lock; it stays usable because a spy's destructor restores the slot
// inside the reader group area before it removes the entry.
SedpDetectorSpy *SedpDetectorSpy_find(PRESPsReaderListener *listener) {
    std::lock_guard<std::mutex> lock(g_spiesMutex);
    for (const auto &entry : g_spies) {
        if (entry.first == listener) {
            return entry.second;
        }
    }
    return nullptr;
}

// One template serves publication and subscription data because both name these parameter fields
// alike. A sample without a parameter leaves the output as the caller initialised it. Null names
// become empty strings, since a std::string must not be assigned a null pointer.
template <class Sample>
void SedpReceived_fill(SedpReceived *out, const Sample *sample) {
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    const auto *p = sample->parameter;
    out->topicName = p->topicName != nullptr ? p->topicName : "";
    out->typeName = p->typeName != nullptr ? p->typeName : "";
    out->reliabilityKind = p->reliability.kind;
    out->durabilityKind = p->durability.kind;
}

}  // namespace

// saved_ reads through listener_, so listener_ has to stay declared before saved_ in the class:
// members are initialised in declaration order, not in the order written here.
SedpDetectorSpy::SedpDetectorSpy(DISCSimpleEndpointDiscoveryPlugin *plugin, bool subscription,
                                 REDAWorker *worker)
    : group_(reinterpret_cast<PRESPsReaderGroup *>(plugin->readerGroup)),
      worker_(worker),
      listener_(subscription ? &plugin->subscriptionDetectorListener : &plugin->publicationDetectorListener),
      saved_(listener_->onDataAvailable),
      subscription_(subscription) {
    {
        // The entry is added before the slot is swapped, or an early callback would find no spy
        // and return without taking its samples. The inner scope releases this mutex before
        // setSlot enters the group area: a callback already in that area, such as one for the
        // other detector's spy, may be waiting for this mutex, and holding both would deadlock.
        std::lock_guard<std::mutex> lock(g_spiesMutex);
        g_spies.emplace_back(listener_, this);
    }
    setSlot(onDataAvailable);
}

SedpDetectorSpy::~SedpDetectorSpy() {
    // The reverse of construction: the old slot goes back first, and only then is the entry
    // erased, again without holding the mutex while entering the group area.
    setSlot(saved_);
    std::lock_guard<std::mutex> lock(g_spiesMutex);
    g_spies.erase(
        std::remove_if(g_spies.begin(), g_spies.end(), [this](const auto &e) { return e.second == this; }),
        g_spies.end());
}

// Swaps the callback inside the reader group area. A failed lock is recorded as a test failure,
// but the slot is still written and the unlock skipped.
void SedpDetectorSpy::setSlot(PRESPsReaderListenerDataAvailableFunction slot) {
    const bool locked = PRESPsReaderGroup_lock(group_, worker_);
    EXPECT_TRUE(locked);
    listener_->onDataAvailable = slot;
    if (locked) {
        EXPECT_TRUE(PRESPsReaderGroup_unlock(group_, worker_));
    }
}

void SedpDetectorSpy::onDataAvailable(PRESPsReaderListener *listener, PRESPsReader *reader,
                                      REDAWorker *worker) {
    SedpDetectorSpy *spy = SedpDetectorSpy_find(listener);
    if (spy == nullptr) {
        return;
    }
    void **samples = nullptr;
    PRESSampleInfo **infos = nullptr;
    PRESPsReaderLoanToken loan = 0;
    int32_t count = 0;
    // A take that fails ends the callback with nothing recorded and no waiter woken.
    if (!PRESPsReader_take(reader, nullptr, &samples, &count, &infos, &loan, -1, PRES_ANY_STATE,
                           PRES_ANY_STATE, PRES_ANY_STATE, worker)) {
        return;
    }
    std::vector<SedpReceived> taken;
    for (int32_t i = 0; i < count; ++i) {
        SedpReceived r = {};
        unsigned char keyHash[16] = {};
        const PRESInstanceHandle instance = DDS_InstanceHandle_to_presentationI(infos[i]->instance_handle);
        // The key comes from the reader's instance rather than from the sample's data, so a
        // disposal, which may carry no valid data, can still be matched to its endpoint. If the
        // lookup fails the key stays zeroed.
        if (PRESPsReader_getReaderKey(reader, nullptr, keyHash, &instance, worker)) {
            r.key = DISCSedp_guidFromKeyHash(keyHash);
        }
        r.instanceState = infos[i]->instance_state;
        r.validData = infos[i]->valid_data != 0;
        // Without valid data the names stay empty and the kinds zero; only the key and the
        // instance state tell such an entry apart.
        if (r.validData) {
            if (spy->subscription_) {
                SedpReceived_fill(&r, static_cast<const DISCBuiltinTopicSubscriptionData *>(samples[i]));
            } else {
                const auto *publication = static_cast<const DISCBuiltinTopicPublicationData *>(samples[i]);
                SedpReceived_fill(&r, publication);
                r.ownershipStrength = publication->parameter->ownershipStrength;
            }
        }
        taken.push_back(r);
    }
    // The loan is returned only after everything needed has been copied into owned strings and
    // integers; samples and infos must not be touched past this point.
    PRESPsReader_finish(reader, samples, count, infos, loan, worker);
    // Entries are appended in one batch under the spy's own mutex, so a waiter sees either none or
    // all of one take.
    std::lock_guard<std::mutex> lock(spy->mutex_);
    spy->received_.insert(spy->received_.end(), taken.begin(), taken.end());
    spy->changed_.notify_all();
}

bool SedpDetectorSpy::waitFor(const std::function<bool(const std::vector<SedpReceived> &)> &done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first wait, so samples that arrived earlier count, and
    // once more at the time limit, whose result is returned. It runs with mutex_ held: done must
    // use the vector it is passed and not call received(), which would lock the same mutex again.
    return changed_.wait_for(lock, prestest::PS_END_TO_END_BOUND, [&] { return done(received_); });
}

// Returns a copy, so pointers into the result stay valid while the receive threads keep appending.
std::vector<SedpReceived> SedpDetectorSpy::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// ---- a side ----

SedpSide::SedpSide(uint32_t instanceId, uint32_t port) : pres(instanceId, port) {}

// The order matters. The service's pointer to forwarder_ is cleared first, because its callbacks
// use the plug-in and forwarder_ itself is destroyed before pres. The plug-in then gives up its
// endpoints while the participant still exists, and is deleted last. A side whose start failed
// before creating the plug-in skips that part.
SedpSide::~SedpSide() {
    REDAWorker *w = worker();
    if (forwarding_) {
        EXPECT_TRUE(PRESParticipant_setLocalEndpointconfigListener(participant(), prestest::PS_SERVICE_ID,
                                                                   nullptr, w));
    }
    if (plugin != nullptr) {
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
            &plugin->endpointDiscoveryListener, plugin->registration, nullptr, nullptr, w);
        EXPECT_EQ(plugin->publicationAnnouncer, nullptr);
        EXPECT_EQ(plugin->publicationTopic, nullptr);
        DISCSimpleEndpointDiscoveryPlugin_delete(plugin);
    }
}

// Null while the fixture has no service.
PRESParticipant *SedpSide::participant() {
    return pres.service() != nullptr ? pres.service()->participant : nullptr;
}

MIGGuid SedpSide::guid() {
    MIGGuid guid = {};
    PRESParticipant_getGuid(participant(), &guid);
    return guid;
}

bool SedpSide::start(const DISCSimpleEndpointDiscoveryPluginProperty *property, DISCPluginManager *manager,
                     bool enable) {
    // The built-in endpoints carry the discovery limits as property lists longer than the
    // fixture's service takes by default.
    PRESPsServiceProperty &service = pres.fixture().property;
    // Set before pres.start, which creates the service from this property.
    service.writerPropertyListMaxLength = service.readerPropertyListMaxLength = 16;
    service.writerPropertyStringMaxLength = service.readerPropertyStringMaxLength = 1024;
    if (!pres.start(prestest::Pair_plugin(), "SedpPairs")) {
        return false;
    }
    REDAWorker *w = worker();
    // Needs the started participant, whose GUID prefix goes into the defaults.
    DISCSimpleEndpointDiscoveryPluginProperty defaults =
        DISCSimpleEndpointDiscoveryPluginProperty_default(guid().prefix, prestest::PS_SERVICE_ID);
    // The side's participant has no metatraffic locators of its own: its built-in endpoints
    // listen where its user endpoints do, which is also what discoverBy announces.
    PRESParticipantProperty own = {};
    EXPECT_TRUE(PRESParticipant_getProperty(participant(), &own, w));
    for (PRESPsUnicastLocatorBlock *block :
         {&defaults.publicationReader.unicastLocators, &defaults.subscriptionReader.unicastLocators,
          &defaults.publicationWriter.unicastLocators, &defaults.subscriptionWriter.unicastLocators}) {
        block->useParticipantDefault = 0;
        block->locators = own.defaultUnicastLocators;
    }
    // Runs after the locators are filled in, so a test can override those too. It changes only the
    // defaults: when the caller passes its own property, the adjustments have no effect.
    if (adjustDefaults) {
        adjustDefaults(&defaults);
    }
    plugin = DISCSimpleEndpointDiscoveryPlugin_new(participant(), nullptr, nullptr,
                                                   property != nullptr ? property : &defaults, manager, w);
    if (plugin == nullptr) {
        ADD_FAILURE() << "no plug-in";
        return false;
    }
    // With enable false the plug-in exists but is not enabled, and start still succeeds.
    if (enable) {
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
            &plugin->endpointDiscoveryListener, plugin->registration, nullptr, nullptr, w);
        if (!plugin->enabled) {
            ADD_FAILURE() << "plug-in not enabled";
            return false;
        }
    }
    return true;
}

// The callbacks are captureless lambdas, as plain function pointers require, so they reach the
// side by casting the listener pointer back to the Forwarder that has it as first member. The side
// is therefore stored before the listener is installed.
bool SedpSide::forwardEndpointEvents() {
    forwarder_.side = this;
    forwarder_.listener.onEndpointEnabled = [](PRESLocalEndpointConfigListener *l, const MIGGuid *guid,
                                               const void *property, REDAWorker *worker) -> int {
        DISCSimpleEndpointDiscoveryPlugin *plugin = reinterpret_cast<Forwarder *>(l)->side->plugin;
        // The participant's GUID is rebuilt from the endpoint's prefix, as both share it. The
        // event lives on the stack for the duration of the call.
        const DISCEndpointEvent event = {{guid->prefix, DISC_ENTITY_ID_PARTICIPANT}, *guid, property};
        if (PRESPsService_getEndpointKind(guid->objectId) == PRES_ENDPOINT_KIND_WRITER) {
            DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
                &plugin->endpointDiscoveryListener, plugin->registration, &event, nullptr, worker);
        } else {
            DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
                &plugin->endpointDiscoveryListener, plugin->registration, &event, nullptr, worker);
        }
        return 0;
    };
    forwarder_.listener.onEndpointDestroyed = [](PRESLocalEndpointConfigListener *l, const MIGGuid *guid,
                                                 const void *, REDAWorker *worker) -> int {
        DISCSimpleEndpointDiscoveryPlugin *plugin = reinterpret_cast<Forwarder *>(l)->side->plugin;
        // Only the object id tells the two apart here; any kind other than writer is treated as a
        // reader.
        if (PRESPsService_getEndpointKind(guid->objectId) == PRES_ENDPOINT_KIND_WRITER) {
            DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
                &plugin->endpointDiscoveryListener, plugin->registration, guid, nullptr, worker);
        } else {
            DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
                &plugin->endpointDiscoveryListener, plugin->registration, guid, nullptr, worker);
        }
        return 0;
    };
    // Remembered so that the destructor removes the listener only if it was installed.
    forwarding_ = PRESParticipant_setLocalEndpointconfigListener(participant(), prestest::PS_SERVICE_ID,
                                                                 &forwarder_.listener, worker());
    return forwarding_;
}

SedpParticipantSample::SedpParticipantSample(SedpSide &side, uint32_t builtinEndpoints) {
    PRESParticipantProperty property = {};
    EXPECT_TRUE(PRESParticipant_getProperty(side.participant(), &property, side.worker()));
    // The side listens on its default unicast locators only: its metatraffic goes there too.
    parameter.metatrafficUnicastLocators = property.defaultUnicastLocators;
    parameter.defaultUnicastLocators = property.defaultUnicastLocators;
    parameter.builtinEndpoints = builtinEndpoints;
    parameter.leaseDuration = QAVClockTime_INFINITE;
    sample.participantGuid = side.guid();
    // Points into this same object, so a copy of the struct would still refer to the original's
    // parameter.
    sample.parameter = &parameter;
}

// Returns 0 with a recorded failure when the presentation layer refuses the participant, otherwise
// what the plug-in returns. For mutual discovery it must be called once in each direction.
int32_t SedpSide::discoverBy(SedpSide &other, uint32_t builtinEndpoints,
                             const DISCParticipantAssertFlags *flags) {
    SedpParticipantSample announced(*this, builtinEndpoints);
    PRESRemoteParticipantProperty remote{};
    remote.protocolVersion = MIG_RTPS_PROTOCOL_VERSION;
    remote.vendorId = MIG_RTPS_VENDOR_ID;
    remote.metatrafficUnicastLocators = announced.parameter.metatrafficUnicastLocators;
    remote.defaultUnicastLocators = announced.parameter.defaultUnicastLocators;
    remote.leaseDuration = QAVClockTime_INFINITE;
    remote.builtinEndpointMask = builtinEndpoints;
    remote.lastSn = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const MIGGuid self = guid();
    // Comes before the plug-in is told, so that the remote participant is already known when the
    // plug-in asserts its built-in endpoints.
    if (!PRESParticipant_assertRemoteParticipant(other.participant(), nullptr, &self.prefix, &remote,
                                                 other.worker())) {
        ADD_FAILURE() << "remote participant not asserted";
        return 0;
    }
    return DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
        &other.plugin->endpointDiscoveryListener, other.plugin->registration, &announced.sample, flags,
        nullptr, other.worker());
}

}  // namespace disctest
