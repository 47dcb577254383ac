// The liveliness tests' recording listener (see ps_live_fakes.h).

#include "pres/tests/ps_live_fakes.h"

#include "pres/service/ps_link.h"
#include "pres/service/ps_neighbours.h"
#include "pres/service/ps_status.h"

namespace prestest {

// Turns each liveliness status a reader's listener is handed into a writer GUID and a change kind,
// and appends them with the reader to one process-wide record, which tests must reset between
// cases.
PsLiveFakes &psLiveFakes() {
    static PsLiveFakes fakes;
    return fakes;
}

PsLivelinessChange psLivelinessChangeOf(const PRESLivelinessChangedStatus &status) {
    const uint8_t *octets = status.lastHandle.keyHash.value;
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        // The cast comes before the shift so an octet of 0x80 or more cannot overflow a signed
        // int; octets 0B 00 00 01 give 0x0B000001.
        words[i] = (uint32_t)octets[4 * i] << 24 | (uint32_t)octets[4 * i + 1] << 16 |
                   (uint32_t)octets[4 * i + 2] << 8 | octets[4 * i + 3];
    }
    // A count change of zero also yields BECAME_INACTIVE.
    return {
        {{words[0], words[1], words[2]}, words[3]},
        status.aliveCountChange > 0 ? PRES_MATCH_CHANGE_BECAME_ACTIVE : PRES_MATCH_CHANGE_BECAME_INACTIVE};
}

namespace {

void PsLiveFakes_onLivelinessChanged(PRESPsReaderListener *, PRESPsReader *reader,
                                     const PRESLivelinessChangedStatus *status, REDAWorker *) {
    const PsLivelinessChange change = psLivelinessChangeOf(*status);
    psLiveFakes().matchStatusCalls.push_back({reader, change.guid, change.changeKind});
}

}  // namespace

const PRESPsReaderListener *psLiveRecordingListener() {
    // Built once on the first call, so the returned pointer stays valid after it returns.
    static PRESPsReaderListener listener = [] {
        PRESPsReaderListener l = {};
        l.onLivelinessChanged = PsLiveFakes_onLivelinessChanged;
        return l;
    }();
    return &listener;
}

}  // namespace prestest
