#include "commend/tests/support/sample_traffic.h"

#include <cstdio>

#include "platform/reda/sequence_number.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

namespace {

// A 64-bit mix (splitmix64's finalizer): nearby inputs give unrelated outputs.
uint64_t SampleTraffic_mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t SampleTraffic_hashAddress(uint64_t hash, const QAVNetioAddress &address) {
    for (unsigned char octet : address.octets) {
        hash = (hash ^ octet) * 0x100000001B3ull;  // FNV-1a
    }
    return hash;
}

}  // namespace

void SampleTrafficCounter::count(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port,
                                 const char *octets, int32_t length, bool dropped) {
    uint64_t direction = SampleTraffic_hashAddress(0xCBF29CE484222325ull, from);
    direction = SampleTraffic_hashAddress(direction, to);
    direction = SampleTraffic_mix(direction ^ port);
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, octets, length);
    MIGSubmessage submessage;
    while (MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        if (!MIGSubmessageId_isData(submessage.submessageId)) {
            continue;
        }
        MIGSubmessageBody body;
        MIGDataSubmessage data;
        if (!MIGSubmessageBody_deserialize(&body, &submessage) ||
            !MIGDataSubmessage_deserialize(&data, &body)) {
            continue;  // not a sample this counter can name; the receiver will refuse it too
        }
        const int64_t sn = REDASequenceNumber_toInt64(&data.writerSn);
        const uint64_t fragment =
            submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X ? data.fragmentStartingNumber : 0;
        const uint64_t identity = SampleTraffic_mix(
            direction ^ SampleTraffic_mix(((uint64_t)data.writerId << 32) ^ SampleTraffic_mix((uint64_t)sn) ^
                                          (fragment << 1)));
        const bool first = seen_.insert(identity).second;
        ++totals_.sent;
        if (!first) {
            ++totals_.resent;
        }
        if (dropped) {
            ++totals_.lost;
            if (first) {
                totals_.lostFirst.push_back(sn);
            }
        }
    }
}

std::string SampleTraffic_describe(const SampleTraffic &traffic) {
    char line[200];
    snprintf(line, sizeof(line),
             "resent %lld of %lld lost (ratio %.2f; %lld first sendings lost, ratio %.2f), %lld sent",
             (long long)traffic.resent, (long long)traffic.lost, traffic.ratio(),
             (long long)traffic.lostFirst.size(), traffic.ratioToFirstLosses(), (long long)traffic.sent);
    return line;
}
