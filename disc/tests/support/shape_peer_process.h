#pragma once
// An interoperability peer (disc/tests/peer/: shape_peer.c over Cyclone DDS, or
// fastdds_shape_peer.cpp over Fast DDS, one command line for both) run as a child process of the test: it
// inherits the test's network namespace (the test runs under scripts/netns), is told to use loopback with
// multicast, and its standard output is read line by line as it comes. Destruction stops it (SIGTERM, then
// SIGKILL after a bound) and reaps it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "wire/cdr/rtps_primitives.h"

namespace disctest {

// The peer program's path, or empty when it was not built (Cyclone DDS not installed).
std::string ShapePeer_path();
// The Fast DDS peer's path, or empty when it was not built (Fast DDS not installed).
std::string FastddsPeer_path();
// A peer's GUID prefix from its "ready <mode> <24 hex digits>" line; all zero when unreadable.
MIGGuidPrefix ShapePeer_prefixOf(const std::string &readyLine);

class ShapePeerProcess {
public:
    ShapePeerProcess() = default;
    ~ShapePeerProcess();
    ShapePeerProcess(const ShapePeerProcess &) = delete;
    ShapePeerProcess &operator=(const ShapePeerProcess &) = delete;

    // Configuration the peer's library reads besides loopback (Cyclone XML elements, such as
    // <Tracing>); before start.
    void addConfiguration(const std::string &xml) { configuration_ += xml; }
    // Starts the peer with these arguments (after the program name); false when it cannot run.
    bool start(const std::vector<std::string> &arguments);
    // The same for another peer program of the tests (its path; empty: not built, false).
    bool startProgram(const std::string &program, const std::vector<std::string> &arguments);
    // Waits until a line the predicate accepts has arrived (any line so far counts), or the bound
    // passes; the line, or empty.
    std::string waitForLine(const std::function<bool(const std::string &)> &accept,
                            std::chrono::milliseconds bound);
    // Lines that start with the prefix, in order, so far.
    std::vector<std::string> linesStartingWith(const std::string &prefix);
    // The lines that arrived since line *next (counted from 0), in order; *next moves past them
    // (for a caller that follows a long output as it comes).
    std::vector<std::string> linesFrom(size_t *next);
    // Waits for the peer to exit within the bound; its exit status, or -1 (killed, or still running).
    int waitForExit(std::chrono::milliseconds bound);
    // Everything the peer wrote, for failure messages.
    std::string transcript();
    // How the peer ended ("exited with status 1", "died of signal 6 (Aborted)"), reaping it if it
    // has; empty while it runs. For failure messages: a peer that died explains what it never
    // printed.
    std::string endedHow();
    // Kills the peer with SIGKILL, so that it says nothing more, and reaps it; false when it was
    // not running.
    bool killAtOnce();
    // Sends the running peer a signal (SIGSTOP freezes it, so that it answers nothing, SIGCONT
    // lets it go on); false when it is not running. SIGSTOP returns once every thread of the peer
    // has stopped (false when that did not come within seconds).
    bool signal(int number);

private:
    void readLines(int fd);
    bool waitUntilStopped();
    void stop();

    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool endOfOutput_ = false;  // the reader met the end of the pipe
    std::string configuration_;
};

// Writes sync samples (writeOne; false: a write failed, which ends the sync) until the peer printed a
// line that says it took one (took) and, for a reliable writer, acknowledged says that it acknowledged
// what it took (empty for best effort); false when that did not come within the bound. Once it
// returns true, what the writer sends next reaches the peer's reader: a best-effort sample sent before
// the reader is ready for the writer is lost by right; and a volatile reliable reader may take the
// first heartbeat it handles from a writer as where the writer's data starts, skipping by right
// whatever it did not hold by then. A reader that receives data and heartbeats on separate sockets
// (Cyclone DDS) may handle a heartbeat before the sample sent just ahead of it, so a sample written
// right after the match can be passed over. A sample taken alone does not say that the reader has
// handled a heartbeat of the writer since the match (it takes data before any); its acknowledgement,
// sent in answer to a heartbeat, does: a writer with a short heartbeat period syncs sooner. The first
// write is given 20 ms to arrive before the next goes out, and each next one twice the time of the
// one before: a keep-last writer replaces the sample in flight with the next.
bool ShapePeer_syncWith(ShapePeerProcess &peer, const std::function<bool(const std::string &)> &took,
                        const std::function<bool()> &writeOne, const std::function<bool()> &acknowledged,
                        std::chrono::milliseconds bound);

}  // namespace disctest
