#pragma once
// Stand-ins for what the writer callbacks call on parts not built yet: the match status update
// of linking, and the write path's wait-for-acknowledgement requests. Each records its calls.

#include <cstdint>
#include <vector>

#include "platform/reda/sequence_number.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsService;
struct PRESPsServiceWaitForAckRequest;
struct PRESPsServiceWriterRW;

namespace prestest {

struct PsWlistenFakes {
    struct MatchStatusCall {
        PRESPsServiceWriterRW *writer;
        MIGGuid remoteReader;
        int32_t reliable;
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
    std::vector<UnblockCall> unblockCalls;

    void reset();
};

PsWlistenFakes &psWlistenFakes();

}  // namespace prestest
