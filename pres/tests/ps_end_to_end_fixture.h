#pragma once
// Two participants of one process that exchange samples through their publish-subscribe
// services, for the end-to-end tests and the benchmark: each participant has its own service, an
// active facade (receive and event threads) and a real UDPv4 transport listening on 127.0.0.1.
// In place of discovery, each side is told of the other participant and of the other side's
// endpoints through the same operations discovery uses; the link events then run on the event
// threads, as in production. Samples are written through the writer's write operation.
//
// Opens sockets: use it only inside scripts/netns.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "pres/service/ps_local_endpoint.h"
#include "pres/tests/ps_pair_type.h"
#include "pres/tests/ps_service_fixture.h"
#include "wire/cdr/type_plugin.h"

class DroppingTransport;
class InProcessNetwork;
class InProcessTransport;
struct QAVOsapiSemaphore;
struct VORN_Transport_Plugin;

namespace prestest {

// The longest any end-to-end wait may take.
constexpr auto PS_END_TO_END_BOUND = std::chrono::seconds(20);

// Whether the process runs inside the private network namespace of scripts/netns: tests that open
// sockets skip outside it, so that nothing is ever sent from the machine's real interfaces.
bool PsEndToEnd_inPrivateNetns();

// The logger with a worker accessor of its own, made before the participants and gone after
// them: the history's callbacks find the calling thread's worker through it, and the facades'
// threads register theirs as they start.
class PsEndToEndLogger {
public:
    PsEndToEndLogger();
    ~PsEndToEndLogger();
    PsEndToEndLogger(const PsEndToEndLogger &) = delete;
    PsEndToEndLogger &operator=(const PsEndToEndLogger &) = delete;
    bool ok() const { return ok_; }

private:
    REDAWorkerFactory *factory_ = nullptr;
    bool ok_ = false;
};

// The current match count of one endpoint, as its matched status reports it on the event thread.
class PsEndToEndMatches {
public:
    void set(int32_t current);
    // Whether the count reached current within the bound.
    bool waitFor(int32_t current);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t current_ = 0;
};

struct PsEndToEndWriterSpy {
    PRESPsWriterListener listener = {};  // first: the service hands it back
    PsEndToEndMatches matches;
    PsEndToEndWriterSpy();
};

struct PsEndToEndReaderSpy {
    PRESPsReaderListener listener = {};  // first
    PsEndToEndMatches matches;
    PsEndToEndReaderSpy();
};

// A participant listening on 127.0.0.1:port, with an enabled service, once start() has run: the
// type, an enabled topic of it, an enabled publisher and an enabled subscriber.
// Destruction goes as an application's does: the entities while the participant runs, then the
// facade's threads, then the service, the topic and the type.
// A UDPv4 transport plug-in with socket buffers large enough that loopback loses nothing of the
// kernel's making; deleted with this holder.
struct PsEndToEndUdpv4 {
    PsEndToEndUdpv4();
    ~PsEndToEndUdpv4();
    PsEndToEndUdpv4(const PsEndToEndUdpv4 &) = delete;
    PsEndToEndUdpv4 &operator=(const PsEndToEndUdpv4 &) = delete;
    VORN_Transport_Plugin *plugin = nullptr;
};

class PsEndToEndParticipant {
public:
    // With a loss seed, the participant's UDPv4 transport is wrapped in a DroppingTransport of
    // that seed, which drops nothing until loss() is told a share.
    PsEndToEndParticipant(uint32_t instanceId, uint32_t port,
                          std::optional<uint32_t> lossSeed = std::nullopt);
    // On the in-process network (owned by the test, outliving the participant) in place of
    // UDPv4: the participant listens on 10.0.0.n:port, n the instance id's low octet, and the
    // network's fault knobs decide what it loses.
    PsEndToEndParticipant(uint32_t instanceId, uint32_t port, InProcessNetwork *network);
    ~PsEndToEndParticipant();
    PsEndToEndParticipant(const PsEndToEndParticipant &) = delete;
    PsEndToEndParticipant &operator=(const PsEndToEndParticipant &) = delete;

    // The rest of the setting up with the type (registered under its type name) and the topic's
    // name; false, with the failure recorded, when a step fails.
    bool start(const PRESTypePlugin &plugin, const char *topicName = "EndToEnd");
    // The dropping wrapper of the transport; NULL without a loss seed.
    DroppingTransport *loss() { return loss_.get(); }
    // The transport plug-in the participant sends and receives through; NULL when it could not
    // be made.
    VORN_Transport_Plugin *transport();

    // The subscriber every reader of this side is made in (NULL before start()).
    PRESGroup *subscriber() { return subscriber_; }
    // The service's fixture, whose property a test may change before start().
    PsServiceFixture &fixture() { return f_; }
    PRESService *table() { return f_.table(); }
    PRESPsService *service() { return f_.service; }
    // The calling thread's worker for calls into this side, registered as its current one.
    REDAWorker *worker();
    // The factory of this side's workers, for a test thread that needs a worker of its own (made
    // and destroyed by the test, registered by it with the logger on its thread).
    REDAWorkerFactory *workerFactory() { return f_.base.workerFactory; }

    // An enabled keyed writer (reader) of the property, its listener the spy's; NULL (a failure
    // recorded) when it cannot be made.
    PRESLocalEndpoint *writer(const PRESPsWriterProperty &property, PsEndToEndWriterSpy *spy);
    PRESLocalEndpoint *reader(const PRESPsReaderProperty &property, PsEndToEndReaderSpy *spy);

    // What participant discovery tells the other side of this participant: its prefix and the
    // locators it announces (its default unicast locators, on which it listens), with a lease
    // that never lapses.
    bool announceParticipantTo(PsEndToEndParticipant &other);
    // Asserts the local endpoint among the remote endpoints of the other side's service, as
    // endpoint discovery does once it heard the endpoint's announcement: the property the
    // endpoint announces, read back from this service (its locator lists empty, which leaves
    // them to the participant's announcement) and, for a writer, the last number its channel
    // has available now.
    bool announceTo(PsEndToEndParticipant &other, PRESLocalEndpoint *endpoint);

    // The writer's record claimed through this worker's cursor with the claim's ownership
    // dropped (the engine's callbacks on this thread claim it again); its area stays held until
    // the claim ends. record is NULL when the record cannot be had.
    class WriterClaim {
    public:
        WriterClaim(PsEndToEndParticipant &side, PRESLocalEndpoint *endpoint);
        ~WriterClaim();
        WriterClaim(const WriterClaim &) = delete;
        WriterClaim &operator=(const WriterClaim &) = delete;
        PRESPsServiceWriterRW *record = nullptr;

    private:
        REDACursor *cursor_ = nullptr;
    };

    bool lastAvailableSn(PRESLocalEndpoint *writerEndpoint, REDASequenceNumber *out);

    // Samples of Pair the reader's queue has lent (through read or take) and not had back.
    int32_t lentSamples(PRESLocalEndpoint *readerEndpoint);

private:
    PRESGroup *group(uint32_t kind);
    PRESLocalEndpoint *enable(PRESLocalEndpoint *endpoint);

    // The transports are made before the fixture (which installs one of them) and deleted
    // after it: UDPv4 (with its dropping wrapper) or the in-process one.
    std::unique_ptr<PsEndToEndUdpv4> udpv4_;
    std::unique_ptr<InProcessTransport> inProcess_;
    std::unique_ptr<DroppingTransport> loss_;  // made after the transport, deleted before it
    MIGGuid guid_;
    PRESParticipantProperty property_;
    PsServiceFixture f_;
    PRESTypePlugin plugin_ = {};
    PRESTopic *topic_ = nullptr;
    PRESGroup *publisher_ = nullptr;
    PRESGroup *subscriber_ = nullptr;
};

// What must come back to where it was once an exchange is over: the jobs of the writing side's
// dispatcher and the events of both sides' generators.
struct PsEndToEndPools {
    int32_t definedJobs = 0;
    int32_t scheduledJobs = 0;
    int32_t writingEvents = 0;
    int32_t readingEvents = 0;
    // No job held and no event more than at the start (a periodic event may have ended since).
    bool backTo(const PsEndToEndPools &start) const;
};
std::ostream &operator<<(std::ostream &out, const PsEndToEndPools &pools);
PsEndToEndPools PsEndToEnd_pools(PsEndToEndParticipant &writing, PsEndToEndParticipant &reading);
// Waits (bounded) until the pools are back at start; the last counts seen.
PsEndToEndPools PsEndToEnd_poolsBackTo(PsEndToEndParticipant &writing, PsEndToEndParticipant &reading,
                                       const PsEndToEndPools &start);

// Pair as a reading side registers it: what the writer needs and what the reader queues need
// (samples made, lent and copied, data and keys deserialized).
PRESTypePlugin PsEndToEnd_readerPlugin();

// One sample a keyed reader of Pair gave up through take.
struct PsEndToEndTaken {
    int64_t sn;  // the writer's
    bool validData;
    Pair pair;              // when validData
    MIGKeyHash keyHash;     // the instance's
    MIGGuid writerGuid;     // all zero when no remote writer sent it
    int32_t instanceState;  // PRES_*_INSTANCE_STATE
};

// Takes, through the reader's take operation on the side's worker, whatever the reader holds
// now, appended to taken in the order the reader gives it; false when the take failed.
bool PsEndToEnd_take(PsEndToEndParticipant &side, PRESLocalEndpoint *reader,
                     std::vector<PsEndToEndTaken> *taken, REDAWorker *worker = nullptr);
// Takes until done holds over everything taken so far, or the bound passes; whether it held.
bool PsEndToEnd_takeUntil(PsEndToEndParticipant &side, PRESLocalEndpoint *reader,
                          std::vector<PsEndToEndTaken> *taken,
                          const std::function<bool(const std::vector<PsEndToEndTaken> &)> &done,
                          std::chrono::milliseconds bound = PS_END_TO_END_BOUND);
// The writer's sequence numbers of what was taken, in the order taken (valid data only when
// validOnly).
std::vector<int64_t> PsEndToEnd_numbers(const std::vector<PsEndToEndTaken> &taken, bool validOnly = true);

// A reliable keep-all reader that holds at most maxSamples samples: filled by PsEndToEnd_fill, it
// refuses everything a remote writer offers, acknowledging nothing, until the application takes.
// (The samples the engine holds out of order count against the limit too: a limit below what
// the writer may have in flight could keep out for good the sample that would let them in.)
PRESPsReaderProperty PsEndToEnd_fullReaderProperty(int32_t maxSamples);
// Puts count samples of the participant's own, of instance PS_END_TO_END_OWN_ID, into the reader's
// queue; false when it could not.
constexpr int32_t PS_END_TO_END_OWN_ID = 90;
bool PsEndToEnd_fill(PsEndToEndParticipant &side, PRESLocalEndpoint *reader, int32_t count);

// Writes the sample through the writer's write operation (no source timestamp, the instance
// from the sample); *failReason gets the operation's failure reason.
bool PsEndToEnd_write(PsEndToEndParticipant &side, PRESLocalEndpoint *writer, const void *sample,
                      int32_t *failReason = nullptr);

}  // namespace prestest
