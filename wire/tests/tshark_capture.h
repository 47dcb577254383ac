#pragma once
// Test support for checks against tshark: RTPS messages written as a pcap file of raw IPv4/UDP
// packets, and tshark run with fixed arguments (no shell), bounded by timeout(1).

#include <cstdint>
#include <string>
#include <vector>

// A pcap file (link type 101, raw IPv4) holding each message as one UDP datagram from
// 10.0.0.9:sourcePort to 10.0.0.1:destinationPort; the IPv4 checksum computed, UDP's 0 (none).
std::string pcapOf(const std::vector<std::string> &messages, uint16_t sourcePort = 7410,
                   uint16_t destinationPort = 7400);

// tshark's standard output for the given arguments; *ok is false, and the result "", when it
// could not run or did not exit 0. RTPS is recognised on any port: UDP's heuristic dissectors
// are tried before the dissectors registered for a port.
std::string runTshark(const std::vector<std::string> &tsharkArguments, bool *ok);
