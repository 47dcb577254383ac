#pragma once
// A plug-in manager on a real presentation participant for the tests of the plug-in API, with
// participant and endpoint discovery plug-ins whose listeners only record what they are told,
// and hand-made participant, publication and subscription samples.
//
// The manager's area has a level below the service's (40), so that the API may call into the
// participant and its service with a discovery table locked, as it does in production.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "disc/manager/endpoint_api.h"
#include "disc/manager/participant_api.h"
#include "disc/manager/plugin_manager.h"

namespace disctest {

constexpr int32_t DISC_API_MANAGER_AREA_LEVEL = 20;
constexpr int32_t DISC_API_SERVICE_ID = 1;  // the service fixtures register under 1

// What every recording listener appends to, one line per call, e.g.
// "pdp1 discovered 0XA1,0XA2,0XA3,0X1C1" or "edp0 unregistered 0XA1,0XA2,0XA3,0X1C1 accepted 1 fully 0".
using DiscApiCalls = std::vector<std::string>;

struct DiscApiPdp {
    DISCParticipantDiscoveryPDFListener listener = {};  // first: handed back to the callbacks
    DiscApiCalls *calls = nullptr;
    int id = 0;
    DISCParticipantDiscoveryPlugin *registration = nullptr;
};

struct DiscApiEdp {
    DISCEndpointDiscoveryPDFListener listener = {};  // first
    DiscApiCalls *calls = nullptr;
    int id = 0;
    int32_t answer = 1;  // onAfterRemoteParticipantEnabled's answer
    DISCEndpointDiscoveryPlugin *registration = nullptr;
};

struct DiscApiManagerOptions {
    int pdps = 2;
    int edps = 1;
    int32_t desiredRedundancy = -1;
};

// The manager with its plug-ins registered; shut down and deleted by the destructor, which must
// run before the participant's.
class DiscApiManager {
public:
    DiscApiManager(PRESParticipant *participant, REDADatabase *database, REDAWorker *worker,
                   const DiscApiManagerOptions &options = DiscApiManagerOptions());
    ~DiscApiManager();
    DiscApiManager(const DiscApiManager &) = delete;
    DiscApiManager &operator=(const DiscApiManager &) = delete;

    bool ok() const { return manager != nullptr; }
    DISCParticipantDiscoveryPlugin *pdp(int i) { return pdps_.at(i)->registration; }
    DISCEndpointDiscoveryPlugin *edp(int i) { return edps_.at(i)->registration; }
    DiscApiEdp &edpRecorder(int i) { return *edps_.at(i); }

    // Copies of the discovery records; false when the GUID has none.
    bool participantRecord(const MIGGuid &guid, DISCRemoteParticipantRW *out);
    bool endpointRecord(int32_t kind, const MIGGuid &guid, DISCRemoteEndpointRW *out);

    DISCPluginManager *manager = nullptr;
    DiscApiCalls calls;

private:
    REDADatabase *database_;
    REDAWorker *worker_;
    REDAExclusiveArea *area_ = nullptr;
    std::vector<std::unique_ptr<DiscApiPdp>> pdps_;
    std::vector<std::unique_ptr<DiscApiEdp>> edps_;
};

// A remote participant's announcement: lease 100 s, the built-in endpoint set 0x3f and, when
// port is not 0, a default unicast locator 127.0.0.1:port.
struct DiscApiParticipantSample {
    explicit DiscApiParticipantSample(const MIGGuidPrefix &prefix, uint32_t port = 0);
    DISCParticipantParameter parameter = {};
    DISCBuiltinTopicParticipantData data = {};
};

// A writer's or reader's announcement on a topic, keep-last, volatile, with the given
// reliability; locators left to the participant's.
struct DiscApiPublicationSample {
    DiscApiPublicationSample(const MIGGuidPrefix &prefix, MIGEntityId objectId, const char *topic,
                             const char *type, bool reliable = true);
    std::array<char, DISC_BUILTIN_NAME_BUFFER_SIZE> topicName = {};
    std::array<char, DISC_BUILTIN_NAME_BUFFER_SIZE> typeName = {};
    char partition[1] = {'\0'};
    DISCPublicationParameter parameter = {};
    DISCBuiltinTopicPublicationData data = {};
};

struct DiscApiSubscriptionSample {
    DiscApiSubscriptionSample(const MIGGuidPrefix &prefix, MIGEntityId objectId, const char *topic,
                              const char *type, bool reliable = true);
    std::array<char, DISC_BUILTIN_NAME_BUFFER_SIZE> topicName = {};
    std::array<char, DISC_BUILTIN_NAME_BUFFER_SIZE> typeName = {};
    char partition[1] = {'\0'};
    DISCSubscriptionParameter parameter = {};
    DISCBuiltinTopicSubscriptionData data = {};
};

inline MIGGuid DiscApi_participantGuid(const MIGGuidPrefix &prefix) {
    return {prefix, DISC_ENTITY_ID_PARTICIPANT};
}
std::string DiscApi_text(const MIGGuid &guid);
// Whether the service holds a remote writer or reader record of the GUID.
bool DiscApi_presHasRemoteEndpoint(PRESPsService *service, const MIGGuid &guid, REDAWorker *worker);

}  // namespace disctest
