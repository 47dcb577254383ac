// Wait-for-acknowledgement requests with chosen targets and a recording callback, and the recording
// listener (see ps_wlisten_fakes.h). A request is made as the waits make theirs: from the writer's pool,
// one target per channel, at the back of the writer's list.

#include "pres/tests/ps_wlisten_fakes.h"

#include <mutex>

#include "platform/reda/fast_buffer_pool.h"
#include "pres/service/ps_enable_writer.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/service/ps_neighbours.h"
#include "pres/tests/ps_live_fakes.h"

namespace prestest {

// Keeps one process-wide record that tests read and clear with reset(); what one test leaves stays
// until then. A registered request carries PsWlistenFakes_recordUnblock as its callback, so its
// completion lands in unblockCalls and then reaches onUnblock, while the listener puts liveliness
// changes in matchStatusCalls. The mutex guards unblockCalls and onUnblock alone; the other two
// lists are used without it.
PsWlistenFakes &psWlistenFakes() {
    static PsWlistenFakes fakes;
    return fakes;
}

namespace {

std::mutex &PsWlistenFakes_unblockMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void PsWlistenFakes::reset() {
    matchStatusCalls.clear();
    nextTargets.clear();
    std::lock_guard<std::mutex> lock(PsWlistenFakes_unblockMutex());
    unblockCalls.clear();
    onUnblock = nullptr;
}

size_t PsWlistenFakes::unblockedCount() const {
    std::lock_guard<std::mutex> lock(PsWlistenFakes_unblockMutex());
    return unblockCalls.size();
}

namespace {

void PsWlistenFakes_onLivelinessChanged(PRESPsWriterListener *, PRESPsWriter *writer,
                                        const PRESLivelinessChangedStatus *status, REDAWorker *) {
    const PsLivelinessChange change = psLivelinessChangeOf(*status);
    psWlistenFakes().matchStatusCalls.push_back({writer, change.guid, change.changeKind});
}

}  // namespace

const PRESPsWriterListener *psWlistenRecordingListener() {
    // Built once, on the first call, and shared by the writers given it; the writer handle in each
    // entry tells them apart. The other members stay zeroed.
    static PRESPsWriterListener listener = [] {
        PRESPsWriterListener l = {};
        l.onLivelinessChanged = PsWlistenFakes_onLivelinessChanged;
        return l;
    }();
    return &listener;
}

}  // namespace prestest

namespace prestest {
namespace {

void PsWlistenFakes_recordUnblock(PRESPsServiceWaitForAckRequest *request,
                                  PRESPsServiceWaitForAckCallbackPair *pair, void *storage, int32_t,
                                  REDAWorker *) {
    PsWlistenFakes &fakes = psWlistenFakes();
    // Registration sets the data word to null, so service is null here unless the word was set
    // since.
    const PsWlistenFakes::UnblockCall call = {request, storage, static_cast<PRESPsService *>(pair->data)};
    std::function<void(const PsWlistenFakes::UnblockCall &)> hook;
    {
        std::lock_guard<std::mutex> lock(PsWlistenFakes_unblockMutex());
        fakes.unblockCalls.push_back(call);
        // The hook is copied under the lock but called after its release: the mutex is not
        // recursive, so a hook that calls unblockedCount() or reset() would otherwise block on
        // itself.
        hook = fakes.onUnblock;
    }
    if (hook) {
        hook(call);
    }
}

}  // namespace

PRESPsServiceWaitForAckRequest *psWlistenRegisterRequest(PRESPsServiceWriterRW *writer, void *storage) {
    if (!writer->reliable || writer->waitForAcknowledgementPool == nullptr) {
        return nullptr;
    }
    auto *request = static_cast<PRESPsServiceWaitForAckRequest *>(
        REDAFastBufferPool_getBuffer(writer->waitForAcknowledgementPool));
    if (request == nullptr) {
        return nullptr;
    }
    PsWlistenFakes &fakes = psWlistenFakes();
    REDAInlineListNode_init(&request->node);
    request->pair = {PsWlistenFakes_recordUnblock, nullptr};
    request->storage = storage;
    request->remaining = 1;
    request->channelCount = writer->channels.count;
    request->channelsAwaited = 0;
    for (int32_t i = 0; i < request->channelCount; ++i) {
        // Falls back channel by channel: with three channels, nextTargets {5,
        // REDA_SEQUENCE_NUMBER_MAX} and a last available number of 7 on the third, the targets are
        // 5, the maximum and 7. The maximum means nothing to await, so channelsAwaited ends at 2.
        const bool given = static_cast<size_t>(i) < fakes.nextTargets.size();
        request->targets[i] =
            given ? fakes.nextTargets[static_cast<size_t>(i)] : writer->channels.lastAvailableSn[i];
        if (REDASequenceNumber_compare(&request->targets[i], &REDA_SEQUENCE_NUMBER_MAX) != 0) {
            ++request->channelsAwaited;
        }
    }
    // The chosen targets serve one registration; the early returns above leave them for the next
    // call.
    fakes.nextTargets.clear();
    REDAInlineList_addNodeToBack(&writer->waitForAckRequests, &request->node);
    return request;
}

}  // namespace prestest
