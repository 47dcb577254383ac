/*
 * Counts the sample submessages of datagrams and turns the totals into one line of text. Each
 * sample is reduced to a 64-bit identity, and the set of identities kept from call to call tells a
 * first sending from a resend.
 */
#include "commend/tests/support/sample_traffic.h"

#include <cstdio>

#include "commend/tests/support/fault_hash.h"
#include "platform/reda/sequence_number.h"
#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

void SampleTrafficCounter::count(const QAVNetioAddress &from, const QAVNetioAddress &to, uint32_t port,
                                 const char *octets, int32_t length, bool dropped) {
    const uint64_t direction = FaultHash_direction(from, to, port);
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
        // Submessages other than DATA_FRAG_X use 0, so a resent whole sample gets the same
        // identity, while each fragment run has its own.
        const uint64_t fragment =
            submessage.submessageId == MIG_SUBMESSAGE_ID_DATA_FRAG_X ? data.fragmentStartingNumber : 0;
        const uint64_t identity =
            FaultHash_mix(direction ^ FaultHash_mix(((uint64_t)data.writerId << 32) ^
                                                    FaultHash_mix((uint64_t)sn) ^ (fragment << 1)));
        // insert reports true only for a new identity. A dropped first sending is entered too, so
        // its repair counts as a resend: dropped once, then delivered, gives sent 2, resent 1,
        // lost 1 and one entry in lostFirst.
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
             "resent %lld of %lld lost (ratio %.2f; %lld first sendings lost, ratio %.2f), %lld sent, "
             "%.3f transmissions per sample",
             (long long)traffic.resent, (long long)traffic.lost, traffic.ratio(),
             (long long)traffic.lostFirst.size(), traffic.ratioToFirstLosses(), (long long)traffic.sent,
             traffic.transmissionsPerSample());
    return line;
}
