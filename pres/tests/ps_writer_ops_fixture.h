#pragma once
// Writers made and enabled by a real service (their history driver over the in-memory history,
// their engine writers in the real reliability engine), for the tests of the writer operations
// that are not writes: instances, liveliness, re-sending, locking and matched readers.
//
// The logger gets a worker accessor of its own (the history's callbacks find the calling
// thread's worker through it), and writer services can be swapped for recording stand-ins that
// a guard puts back whatever the test does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commend/writer/writer_service.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_endpoint_fixture.h"

namespace prestest {

// A writer service that records what the writer operations ask of it, answering as told, and
// forwards writes to the real service when one is given.
struct RecordingEngine {
    COMMENDWriterService table = {};  // first: the slots convert back to the record
    std::string name;
    COMMENDWriterService *real = nullptr;
    bool refuse = false;
    // What getMatchedDestinations reports: the count and, when an array is given, locators whose
    // port is firstPort, firstPort + 1, ...
    int32_t destinations = 0;
    uint32_t firstPort = 0;
    // Every call as "<name>.<slot>#<engine writer index>", the index found in writerIndexes.
    std::vector<std::string> *calls = nullptr;
    std::vector<REDAWeakReference> writerIndexes;
    // The samples handed to write, by their status bits (0 data, 1 dispose, 2 unregister).
    std::vector<uint32_t> writtenStatus;
    std::vector<MIGKeyHash> writtenKeyHashes;
    // The filter result each write was given, empty when it was given none.
    std::vector<std::vector<uint32_t>> writtenFilterResults;
    // The first available numbers (of the session, of the history) each write was given.
    std::vector<REDASequenceNumber> writtenFirstSns;
    std::vector<REDASequenceNumber> writtenFirstVirtualSns;
    RecordingEngine();
};

// Puts the service's three writer services back as they were when it goes.
class EngineSwap {
public:
    explicit EngineSwap(PRESPsService *service);
    ~EngineSwap();
    EngineSwap(const EngineSwap &) = delete;
    EngineSwap &operator=(const EngineSwap &) = delete;

private:
    PRESPsService *service_;
    COMMENDWriterService *bestEffort_;
    COMMENDWriterService *reliable_;
    COMMENDWriterService *anonymous_;
};

class PsWriterOpsTest : public PsEndpointTest {
protected:
    void configure() override;
    void SetUp() override;
    void TearDown() override;

    // An enabled writer of the fixture's publisher and topic (type "Pair": {id (key), value}).
    PRESPsWriter *writer(const PRESPsWriterProperty &property,
                         MIGEntityId kind = PRES_ENTITY_KIND_WRITER_WITH_KEY);
    static PRESPsServiceWriterRW *recordOf(PRESPsWriter *writer) { return writerRecord(&writer->head); }
    // The fixture clock's time, set.
    QAVClockTime setNow(int32_t sec, uint32_t frac = 0);
    QAVClockTime participantLiveliness();

    PRESGroup *publisher = nullptr;
    REDAWorkerFactory *loggerFactory = nullptr;
};

}  // namespace prestest
