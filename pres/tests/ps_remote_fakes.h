#pragma once
// Stand-ins for the event handlers that the assertion of remote endpoints posts to: linking a
// new remote endpoint with the local ones and the changes of matches. Each records the storage
// it was fired with; the removal events run for real, their storages kept by the tests that fire
// them.

#include <mutex>
#include <vector>

#include "pres/participant/participant.h"
#include "pres/service/ps_enable.h"
#include "pres/service/ps_remote_endpoint.h"

namespace prestest {

struct PsRemoteFakes {
    std::mutex mutex;  // the handlers run on whichever thread fires them
    std::vector<PRESPsServiceLinkEventStorage> linkEvents;
    std::vector<PRESPsServiceLinkEventStorage> modifyEvents;
    std::vector<PRESPsServiceRemoveRemoteEndpointEventStorage> removeEvents;
    std::vector<PRESRemoteEndpointMatcher> removeMatchingEvents;

    void reset();
};

PsRemoteFakes &psRemoteFakes();

}  // namespace prestest
