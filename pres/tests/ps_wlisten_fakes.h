#pragma once
// Wait-for-acknowledgement requests whose targets a test chooses and whose completions are
// recorded. The liveliness changes of reliable
// remote readers that writers hear are recorded by a writer listener.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/reda/sequence_number.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsService;
struct PRESPsWriterListener;
struct PRESPsServiceWaitForAckRequest;
struct PRESPsServiceWriterRW;

namespace prestest {

struct PsWlistenFakes {
    // One liveliness-changed delivery: BECAME_ACTIVE or BECAME_INACTIVE by the sign of the
    // active count's change.
    struct MatchStatusCall {
        const void *writer;  // the writer's handle
        MIGGuid remoteReader;
        int32_t changeKind;
    };
    std::vector<MatchStatusCall> matchStatusCalls;

    // What the next registration waits for per channel; when empty, each channel's last
    // available sequence number.
    std::vector<REDASequenceNumber> nextTargets;
    struct UnblockCall {
        PRESPsServiceWaitForAckRequest *request;
        void *storage;
        PRESPsService *service;  // the request's data word
    };
    // Appended by the engine's threads too: read it through unblockedCount() while they run.
    std::vector<UnblockCall> unblockCalls;
    // Called after each unblock is recorded (on the thread that completed the request), as a
    // wait gives the waiting thread's semaphore.
    std::function<void(const UnblockCall &)> onUnblock;

    void reset();
    size_t unblockedCount() const;
};

PsWlistenFakes &psWlistenFakes();

// A request of the writer (record held by the caller) with the targets of nextTargets (else each
// channel's last available number), whose completion is recorded in unblockCalls; NULL when the
// writer is not reliable or its pool is empty.
PRESPsServiceWaitForAckRequest *psWlistenRegisterRequest(PRESPsServiceWriterRW *writer, void *storage);

// A writer listener that records each liveliness-changed delivery in psWlistenFakes().
const PRESPsWriterListener *psWlistenRecordingListener();

}  // namespace prestest
