#pragma once
// The keyed reader queue under test: a queue of Pair samples with a clock the test moves, and the
// invariant checker that every test of the queue runs after each step.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commend/reader/reader_service.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/tests/ps_pair_type.h"

namespace prestest {

// Recomputes from the queue's entries, samples, instances, loans and pools every count the
// queue keeps and compares: the read-condition counters and mask; each instance's read and
// unread entry counts, held and counted samples and alive writers; each entry's READ samples and
// loans; the visible entry and sample counts; the sample count of counted entries and its
// statistic; each writer's waiting samples and the counted samples (sample count plus what the
// engine holds for the writers); the instance count, the instances-with-state,
// instances-with-entries and free-instance-entry lists against the index; the first-unread cursors (never
// past an entry with a NOT_READ sample, set while one exists); every query slot's counters, mask,
// per-instance passing counts and member lists against the samples' query masks; the loaned samples and info
// budgets against the infos lent. Every record handed out by a pool must be reachable (visible, in a remote
// writer's queue, on loan or waiting on the deferred list), so a leak fails too.
::testing::AssertionResult CstCollator_checkInvariants(const PRESCstReaderCollator *collator);

// The key hash Pair gives an id (the id in octet 3), as the queue sees it.
MIGKeyHash CstCollator_keyHash(int32_t id);
// A writer GUID whose words grow with n, so a lower n is a lower GUID.
MIGGuid CstCollator_guid(uint32_t n);

// A received DATA carrying a serialized Pair (little endian), as a reader service hands it on. Its
// octets live in the record, so it can be handed again (a duplicate). The setters add inline QoS.
struct ReceivedPair {
    ReceivedPair(int64_t sn, int32_t id, int32_t value, const MIGGuid &writer);
    ReceivedPair(const ReceivedPair &) = delete;
    ReceivedPair &operator=(const ReceivedPair &) = delete;
    // In the coherent set that starts at setStart.
    void inCoherentSet(int64_t setStart);
    // Relayed: first written by original as its number originalSn.
    void fromOriginalWriter(const MIGGuid &original, int64_t originalSn);
    // A dispose (an unregister) of the instance instead of data: the key hash and the status, no
    // payload.
    void asDispose();
    void asUnregister();
    void withSourceTime(QAVClockTime time);

    std::string payload;
    std::string inlineQos;
    std::vector<std::string> parameters;  // each with its id and length; the sentinel follows
    int32_t id;
    COMMENDReceivedSample received;

private:
    void addParameter(uint16_t pid, const std::string &value);
    void asStatusOnly(char statusBits);
};

// A queue of Pair samples of key kind 1 or 2. The clock reads now, which the test moves. The
// destructor deletes the queue and fails the test when user samples were not all given back.
class CstCollator {
public:
    // property NULL: the queue's defaults.
    // connection: the durable state's database connection (NULL: in memory).
    explicit CstCollator(const PRESCstReaderCollatorProperty *property = nullptr,
                         int32_t keyKind = PRES_TYPEPLUGIN_GUID_KEY,
                         const PRESPsReaderQueueInfoCallbacks *infoCallbacks = nullptr,
                         PRESOdbcDatabaseConnection *connection = nullptr);
    ~CstCollator();
    CstCollator(const CstCollator &) = delete;
    CstCollator &operator=(const CstCollator &) = delete;

    // The defaults, to change before constructing.
    static PRESCstReaderCollatorProperty defaultProperty();

    PRESCstReaderCollator *get() const { return collator_; }
    PRESCstReaderCollator *operator->() const { return collator_; }
    ::testing::AssertionResult check() const { return CstCollator_checkInvariants(collator_); }

    void advance(int32_t seconds, uint32_t fraction = 0);

    PairEndpoint endpoint;
    PRESTypePlugin plugin;
    QAVClockTime now = {100, 0};

private:
    struct Clock {
        QAVClock clock;  // first: handed to the queue as its clock
        CstCollator *owner;
    };
    static int readClock(QAVClock *clock, QAVClockTime *out);

    Clock clock_{};
    PRESCstReaderCollator *collator_ = nullptr;
};

}  // namespace prestest
