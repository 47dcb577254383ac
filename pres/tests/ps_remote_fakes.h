#pragma once
// Stand-ins for the event handlers that the assertion and removal of remote endpoints post to:
// linking a new remote endpoint with the local ones, and the changes and removals of matches.
// Each records the storage it was fired with.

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
