/*
 * Holds one set of recorded event storages, made on first use and shared by its callers, and
 * empties it under its mutex.
 */
#include "pres/tests/ps_remote_fakes.h"

#include <cstring>

#include "pres/service/ps_neighbours.h"

namespace prestest {

PsRemoteFakes &psRemoteFakes() {
    static PsRemoteFakes fakes;
    return fakes;
}

void PsRemoteFakes::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    linkEvents.clear();
    modifyEvents.clear();
    removeEvents.clear();
    removeMatchingEvents.clear();
}

}  // namespace prestest
