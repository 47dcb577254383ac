#pragma once
// The hashing that the test fault points (the in-process network, the dropping wrapper and their
// sample counters) share: one datagram direction must hash alike wherever it is looked at, and a
// seed must keep drawing the same decisions, so these are written once.

#include <cstdint>

#include "wire/netio/address.h"

// A 64-bit mix (splitmix64's finalizer): nearby inputs give unrelated outputs.
inline uint64_t FaultHash_mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Folds an address's octets into hash (FNV-1a).
inline uint64_t FaultHash_address(uint64_t hash, const QAVNetioAddress &address) {
    for (unsigned char octet : address.octets) {
        hash = (hash ^ octet) * 0x100000001B3ull;
    }
    return hash;
}

// The identity of a direction a datagram goes: from, to and the destination port.
inline uint64_t FaultHash_direction(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port) {
    uint64_t direction = FaultHash_address(0xCBF29CE484222325ull, from);
    direction = FaultHash_address(direction, to);
    return FaultHash_mix(direction ^ port);
}
