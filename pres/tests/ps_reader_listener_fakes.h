#pragma once
// Stand-ins for what the reader callbacks hand on to the reader queues, until the keyless queues
// and the collators' handling of remote writers' traffic are built: each queue operation records
// what it was given and answers what the test put in front of it; the trace lists the calls (and
// whatever a test's listeners add) in the order they happened. (A collator's free count and
// committed number are its own: see ps_link_fakes.h for the writer queue records it reads.)
//
// The engine may call them from its receive and event threads: every stand-in runs under one
// lock, and a test that reads while such threads run reads through snapshot() or waitFor().

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"

struct COMMENDReceivedSample;
struct MIGSequenceNumberSet;
struct PRESPsServiceReaderRW;

namespace prestest {

// What the next delivering queue operation (new data, anonymous data, lost data, commit, pending
// commit) reports.
struct PsReaderQueueAnswer {
    int result = 0;         // new data: taken; the others: data became available
    int dataAvailable = 0;  // new data only
    int32_t lostCount = 0;
    int32_t rejectedCount = 0;
    int32_t rejectedReason = 0;
    MIGKeyHash keyHash = {};  // written to the buffer when its length is not 0 (collators only)
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;  // each slot gets slotState
    uint16_t slotState = 0;
};

struct PsReaderQueueCall {
    std::string operation;  // newData, newAnonData, lostData, commitData, commitPending, getFreeCount,
                            // activate, committedSn
    bool keyed = false;
    const void *queue = nullptr;
    const void *writerQueue = nullptr;
    REDASequenceNumber sn = {};  // the sample's, or the operation's
    int32_t missingCount = 0;
    int result = 0;  // what an intake (new data) answered: taken or not
    int32_t strength = 0;
    int32_t one = 0;
    const MIGSequenceNumberSet *receivedSet = nullptr;
    const REDASequenceNumber *firstMissingSn = nullptr;  // valid only during the call
    // What it pointed at: the reliable reader's commit point, everything below it in.
    REDASequenceNumber firstMissingSnValue = REDA_SEQUENCE_NUMBER_UNKNOWN;
    const COMMENDReceivedSample *sample = nullptr;  // valid only during the call
    // Copied from the sample while it is handed over: its serialized data, its writer and the
    // key hash its inline QoS carries (length 0 when it carries none).
    std::string payload;
    MIGGuid writerGuid = {};
    MIGKeyHash inlineKeyHash = {};
    uint32_t inlineStatusInfo = 0;  // the flags octet of its status info; 0 when it carries none
    QAVClockTime timestampTime = {};
    QAVClockTime time = {};
    bool keyHashPreset = false;  // the buffer came as 16 zero octets of length 16
};

// A liveliness change a reader heard through its listener.
struct PsReaderMatchStatusCall {
    const PRESPsReader *reader;
    MIGGuid remoteWriterGuid;
    PRESMatchChangeKind changeKind;
};

struct PsReaderListenerFakes {
    std::vector<PsReaderQueueCall> calls;
    // Taken one per delivering operation; with none left new data is taken (result 1) and the
    // others report nothing.
    std::deque<PsReaderQueueAnswer> answers;
    // While set, every sample offered is refused (as by a queue without room), the answers left
    // alone.
    bool refusing = false;
    int32_t freeCount = 0;
    REDASequenceNumber committedSn = {};
    std::vector<PsReaderMatchStatusCall> matchStatusCalls;
    std::vector<std::string> trace;
    // Told of each call under the lock as it is recorded; with keepCalls false, calls and trace
    // keep nothing (a long run need not hold every sample).
    std::function<void(const PsReaderQueueCall &)> observer;
    bool keepCalls = true;

    void reset();
    // The calls of one operation.
    std::vector<PsReaderQueueCall> callsOf(const std::string &operation) const;
    // A copy of the calls, taken under the stand-ins' lock.
    std::vector<PsReaderQueueCall> snapshot() const;
    // Waits, up to the bound, until done holds over the calls (judged under the lock at each new
    // call); whether it held.
    bool waitFor(const std::function<bool(const std::vector<PsReaderQueueCall> &)> &done,
                 std::chrono::milliseconds bound) const;
    // Set the free count, or refusing, under the lock.
    void setFreeCount(int32_t count);
    void setRefusing(bool refuse);
};

PsReaderListenerFakes &psReaderListenerFakes();

}  // namespace prestest
