#pragma once
// Stand-ins for what the reader callbacks hand on to the keyless reader queues, until those are
// built: each queue operation records what it was given and answers what the test put in front
// of it; the trace lists the calls (and whatever a test's listeners add) in the order they
// happened. A keyed reader's collator is real.
//
// Every stand-in runs under one lock, as the engine may call them from its receive and event
// threads.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/service/ps_link.h"
#include "pres/service/ps_neighbours.h"
#include "wire/cdr/rtps_primitives.h"

struct COMMENDReceivedSample;
struct MIGSequenceNumberSet;

namespace prestest {

// What the next delivering queue operation (new data, lost data, commit) reports.
struct PsReaderQueueAnswer {
    int result = 0;         // new data: taken; the others: data became available
    int dataAvailable = 0;  // new data only
    int32_t lostCount = 0;
    int32_t rejectedCount = 0;
    int32_t rejectedReason = 0;
    uint16_t stateMask = 0;
    uint32_t changedSlots = 0;  // each slot gets slotState
    uint16_t slotState = 0;
};

struct PsReaderQueueCall {
    std::string operation;  // newData, lostData, commitData, getFreeCount, activate, committedSn
    const void *queue = nullptr;
    const void *writerQueue = nullptr;
    REDASequenceNumber sn = {};  // the sample's, or the operation's
    int32_t missingCount = 0;
    int result = 0;  // what an intake (new data) answered: taken or not
    int32_t one = 0;
    const MIGSequenceNumberSet *receivedSet = nullptr;
    const REDASequenceNumber *firstMissingSn = nullptr;  // valid only during the call
    const COMMENDReceivedSample *sample = nullptr;       // valid only during the call
    QAVClockTime timestampTime = {};
    QAVClockTime time = {};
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
    int32_t freeCount = 0;
    REDASequenceNumber committedSn = {};
    std::vector<PsReaderMatchStatusCall> matchStatusCalls;
    std::vector<std::string> trace;

    void reset();
    // The calls of one operation.
    std::vector<PsReaderQueueCall> callsOf(const std::string &operation) const;
};

PsReaderListenerFakes &psReaderListenerFakes();

}  // namespace prestest
