#pragma once
// Keyed readers of a real service reading what a test puts into their real collators. The endpoint
// fixture's type becomes Pair as the reader queues need it (samples made, lent and copied, its
// endpoint data a PairEndpoint that counts them), and a sample arrives as a sample produced
// inside the participant does: added to the reader's collator inside the reader's record, the
// states the collator reports handed to the reader's conditions (read conditions marked, then
// fired) and data available raised on the reader and its subscriber.

#include <gtest/gtest.h>

#include <cstdint>

#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/ps_reader.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/tests/ps_endpoint_fixture.h"
#include "pres/tests/ps_pair_type.h"

namespace prestest {

// Pair for reader queues, key kind 2, its endpoint data made when an endpoint attaches and
// deleted when it detaches.
void PsReader_usePairPlugin(PRESTypePlugin *plugin);

// What adding one sample reported.
struct PsReaderAddOutcome {
    int added = 0;
    int dataAvailable = 0;
    int sampleLost = 0;
    int rejected = 0;
    int32_t rejectedReason = 0;
};

// Adds {id, value} to the keyed reader's collator (change kind: PRES_CST_READER_COLLATOR_CHANGE_*;
// sourceTime NULL: none) at now, as the participant delivers its own samples. False, with a
// failure recorded, when the reader's record cannot be had.
bool PsReader_addSample(PRESPsService *service, PRESLocalEndpoint *reader, int32_t id, int32_t value,
                        int32_t changeKind, const QAVClockTime *sourceTime, const QAVClockTime &now,
                        REDAWorker *worker, PsReaderAddOutcome *outcome = nullptr);

// A writer GUID for samples added by a test.
constexpr MIGGuid PS_READER_TEST_WRITER = {{0x0A0B0C0D, 0x11, 0x22}, 0x102};

class PsReaderTest : public PsEndpointTest {
protected:
    void configure() override { PsReader_usePairPlugin(&plugin); }
    void SetUp() override;

    // An enabled keyed reader in the fixture's subscriber; NULL (a failure recorded) when it
    // cannot be made.
    PRESLocalEndpoint *keyedReader(const PRESPsReaderProperty &property = PRES_PS_READER_PROPERTY_DEFAULT);
    static PRESPsReader *handle(PRESLocalEndpoint *endpoint) {
        return reinterpret_cast<PRESPsReader *>(endpoint);
    }

    // Adds a sample at the service clock's time.
    bool add(PRESLocalEndpoint *reader, int32_t id, int32_t value = 0,
             int32_t changeKind = PRES_CST_READER_COLLATOR_CHANGE_WRITE,
             const QAVClockTime *sourceTime = nullptr, PsReaderAddOutcome *outcome = nullptr);

    // A loan of a read or take, finished (and checked) when it goes.
    struct Loan {
        PRESPsReader *reader = nullptr;
        REDAWorker *worker = nullptr;
        void **samples = nullptr;
        PRESSampleInfo **infos = nullptr;
        int32_t count = 0;
        PRESPsReaderLoanToken token = 0;
        ~Loan() { finish(); }
        void finish() {
            if (count > 0) {
                PRESPsReader_finish(reader, samples, count, infos, token, worker);
            }
            count = 0;
        }
        const Pair &sample(int32_t i) const { return *static_cast<const Pair *>(samples[i]); }
    };
    // read or take through the reader with the three masks (-1 each by default); false when the
    // operation failed.
    bool readOrTake(bool take, PRESLocalEndpoint *reader, Loan *loan, int32_t maxSamples = -1,
                    int32_t sampleStates = PRES_ANY_STATE, int32_t viewStates = PRES_ANY_STATE,
                    int32_t instanceStates = PRES_ANY_STATE, int32_t *failReason = nullptr);

    // The reader's collator, checked against its invariants after each step of a test.
    static ::testing::AssertionResult collatorConsistent(PRESLocalEndpoint *reader);

    PRESGroup *subscriber = nullptr;
};

}  // namespace prestest
