// The reader listener tests' record (see ps_reader_listener_fakes.h).

#include "pres/tests/ps_reader_listener_fakes.h"

#include <mutex>

namespace prestest {

namespace {

// Collects listener calls into one process-wide record that tests read back directly; appends and
// the reset share this mutex, while reads of the vectors take no lock.
std::mutex &PsReaderListenerFakes_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PsReaderListenerFakes &psReaderListenerFakes() {
    static PsReaderListenerFakes fakes;
    return fakes;
}

// Clears both vectors under one lock, so no append lands between them.
void PsReaderListenerFakes::reset() {
    std::lock_guard<std::mutex> lock(PsReaderListenerFakes_mutex());
    matchStatusCalls.clear();
    trace.clear();
}

void PsReaderListenerFakes::note(const std::string &entry) {
    std::lock_guard<std::mutex> lock(PsReaderListenerFakes_mutex());
    trace.push_back(entry);
}

// Leaves the trace alone: the caller adds that entry through note(), which takes the same
// non-recursive mutex and so cannot be called from in here.
void PsReaderListenerFakes::noteMatchStatus(const PsReaderMatchStatusCall &call) {
    std::lock_guard<std::mutex> lock(PsReaderListenerFakes_mutex());
    matchStatusCalls.push_back(call);
}

}  // namespace prestest
