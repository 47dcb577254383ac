#pragma once
// What a fault point (the in-process network, the dropping wrapper) saw of the samples that
// crossed it, so that a lossy run can tell how much repair traffic its losses cost.
//
// Every DATA, DATA_SESSION, DATA_BATCH and DATA_FRAG_X submessage of a datagram is one
// transmission of (sender, destination, writer, sequence number, first fragment). The first
// transmission of such a sample to a destination is new; every later one is a resend; a
// transmission the faults dropped is lost. resent / lost is the repair's amplification: 1 when
// every loss was resent once and nothing else was, above it when repairs were answered again
// while the first answer was still on its way.
//
// Not synchronized: its owner counts under its own lock.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "wire/netio/address.h"

struct SampleTraffic {
    int64_t sent = 0;    // transmissions, new ones and resends
    int64_t resent = 0;  // transmissions of a sample sent to that destination before
    int64_t lost = 0;    // transmissions the faults dropped
    // The writer's sequence numbers whose first transmission was dropped, in that order
    // (fragments: once per fragment run).
    std::vector<int64_t> lostFirst;

    // resent / lost; 0 when nothing was lost. 1 when every loss was resent once; it cannot
    // grow past 1 / the drop share, since the needless resends are lost as often as the rest.
    double ratio() const { return lost > 0 ? (double)resent / (double)lost : 0.0; }
    // resent / the samples whose first sending was lost, which grows with every needless
    // resend; at a drop share d, 1 / (1 - d) when every loss was resent once (1.25 at 20%).
    double ratioToFirstLosses() const {
        return lostFirst.empty() ? 0.0 : (double)resent / (double)lostFirst.size();
    }
    // sent / the samples sent (each counted once per destination); at a drop share d, 1 / (1 - d)
    // when every loss was resent once (1.25 at 20%), whatever the sample's size.
    double transmissionsPerSample() const {
        return sent > resent ? (double)sent / (double)(sent - resent) : 0.0;
    }
};

class SampleTrafficCounter {
public:
    // Counts the sample submessages of one datagram (the whole RTPS message) on its way from
    // sender to destination:port; dropped: the faults dropped it.
    void count(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port, const char *octets,
               int32_t length, bool dropped);
    const SampleTraffic &totals() const { return totals_; }

private:
    SampleTraffic totals_;
    std::unordered_set<uint64_t> seen_;  // identities of the samples transmitted so far
};

// One line for a test's failure output or a log: "resent R of L lost (ratio X; F first sendings
// lost, ratio Y), S sent, T transmissions per sample".
std::string SampleTraffic_describe(const SampleTraffic &traffic);
