#pragma once
// Stand-ins for what the liveliness checks call on parts not built yet: the inactivation of a
// remote writer's queue in a keyless reader queue (answering as the test says), and the record
// of activations and inactivations (a keyed reader's collator is real). The activation, the committed
// sequence number and the condition triggers are the reader listener's stand-ins
// (ps_reader_listener_fakes.h), which also record activations here. Queue and writer-queue pointers are only
// compared, never read. The liveliness changes the readers hear are recorded by a reader listener.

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
    struct QueueCall {
        bool activate;  // false: inactivate
        const void *queue;
        const void *writerQueue;
    };
    // One liveliness-changed delivery: BECAME_ACTIVE or BECAME_INACTIVE by the sign of the
    // alive count's change.
    struct MatchStatusCall {
        const void *reader;  // the reader's handle
        MIGGuid remoteWriterGuid;
        int32_t changeKind;
    };

    std::vector<QueueCall> queueCalls;
    // What an inactivation reports: data available, the reader's state mask and the changed
    // query slots (each with slotState).
    int32_t dataAvailable = 0;
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;
    uint16_t slotState = 0;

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
