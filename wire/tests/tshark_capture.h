#pragma once
// Test support for checks against tshark: RTPS messages written as a pcap file of raw IPv4/UDP
// packets, and tshark run with fixed arguments (no shell), bounded by timeout(1).

#include <string>
#include <vector>

// A pcap file (link type 101, raw IPv4) holding each message as one UDP datagram from
// 10.0.0.9:7410 to 10.0.0.1:7400; the IPv4 checksum computed, UDP's 0 (none).
std::string pcapOf(const std::vector<std::string> &messages);

// tshark's standard output for the given arguments; *ok is false, and the result "", when it
// could not run or did not exit 0.
std::string runTshark(const std::vector<std::string> &tsharkArguments, bool *ok);
