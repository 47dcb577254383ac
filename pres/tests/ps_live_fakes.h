#pragma once
// What the liveliness tests hear: the liveliness changes a reader's listener is handed, recorded
// by a reader listener. The readers' queues (keyed and keyless) are real.

#include <cstdint>
#include <vector>

#include "platform/reda/sequence_number.h"
#include "pres/service/ps_link.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESLivelinessChangedStatus;
struct PRESPsReaderListener;
struct PRESPsServiceReaderRW;

namespace prestest {

struct PsLiveFakes {
    // One liveliness-changed delivery: BECAME_ACTIVE or BECAME_INACTIVE by the sign of the
    // alive count's change.
    struct MatchStatusCall {
        const void *reader;  // the reader's handle
        MIGGuid remoteWriterGuid;
        int32_t changeKind;
    };

    std::vector<MatchStatusCall> matchStatusCalls;

    void reset() { *this = PsLiveFakes(); }
};

PsLiveFakes &psLiveFakes();

// What a liveliness-changed status a listener is handed says of the change: the remote
// endpoint's GUID, which its last handle holds word by word, most significant octet first, and
// BECAME_ACTIVE or BECAME_INACTIVE by the sign of the alive count's change.
struct PsLivelinessChange {
    MIGGuid guid;
    PRESMatchChangeKind changeKind;
};
PsLivelinessChange psLivelinessChangeOf(const PRESLivelinessChangedStatus &status);

// A reader listener that records each liveliness-changed delivery in psLiveFakes().
const PRESPsReaderListener *psLiveRecordingListener();

}  // namespace prestest
