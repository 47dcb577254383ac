#pragma once
// What the reader listener tests hear: the order in which a test's listeners were called (its
// trace) and the liveliness changes they were handed. The readers' queues are real.
//
// The record runs under one lock, as the engine may call the listeners from its receive and event
// threads.

#include <cstdint>
#include <string>
#include <vector>

#include "pres/service/ps_link.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESPsReader;

namespace prestest {

// A liveliness change a reader heard through its listener.
struct PsReaderMatchStatusCall {
    const PRESPsReader *reader;
    MIGGuid remoteWriterGuid;
    PRESMatchChangeKind changeKind;
};

struct PsReaderListenerFakes {
    std::vector<PsReaderMatchStatusCall> matchStatusCalls;
    std::vector<std::string> trace;

    void reset();
    // Appends under the record's lock.
    void note(const std::string &entry);
    void noteMatchStatus(const PsReaderMatchStatusCall &call);
};

PsReaderListenerFakes &psReaderListenerFakes();

}  // namespace prestest
