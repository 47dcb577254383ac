#pragma once
// dumpcap on loopback writing a capture file, for tests that read what went over the wire with
// tshark (wire/tests/tshark_capture.h). Run inside scripts/netns: loopback is the namespace's own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

class LoopbackCapture {
public:
    // Starts dumpcap (/usr/bin/dumpcap) on "lo" writing to file; see waitUntilCapturing.
    explicit LoopbackCapture(const std::filesystem::path &file);
    // Stops it (see stop).
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture &) = delete;
    LoopbackCapture &operator=(const LoopbackCapture &) = delete;

    // Whether the capture began within the bound: packets reach the file (a probe datagram sent
    // to loopback's discard port is in it). Packets sent before that may not be; the probes
    // stay in the file.
    bool waitUntilCapturing(std::chrono::milliseconds bound);
    // Stops dumpcap and waits for it, so that the file is complete; packets dumpcap has not read
    // yet are lost, so a test waits for what it needs to see in the file before it stops.
    void stop();
    // How the capture ended, once stopped: for the message of a wire check that found too little.
    const std::string &ending() const { return ending_; }

private:
    std::string ending_;
    std::filesystem::path file_;
    pid_t pid_ = -1;
};
