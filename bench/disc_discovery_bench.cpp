// The time two participants of one host take to discover each other and match a writer and a
// reader: both participants are made and enabled (they announce themselves at once), a ShapeType
// writer on "Square" is enabled on one and a reader on the other, and the clock runs until both
// report the match through their matched statuses. Participant and endpoint discovery do all of
// it over UDPv4 on loopback (multicast to the default group); making and deleting the
// participants is not timed. The median over the repetitions is the figure to report.
//
// Opens sockets and joins multicast groups: run it inside the private namespace,
// scripts/netns build/release/bench/disc_discovery_bench.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "disc/tests/support/disc_participant.h"
#include "pres/tests/ps_end_to_end_fixture.h"

namespace {

using disctest::DiscParticipant;
using disctest::DiscParticipantOptions;

// A run's participants and endpoints, made in the order an application makes them.
struct DiscoveryRun {
    // The spies first: the participants, deleted before them, report lost matches to them.
    prestest::PsEndToEndWriterSpy writerSpy;
    prestest::PsEndToEndReaderSpy readerSpy;
    std::unique_ptr<DiscParticipant> a;
    std::unique_ptr<DiscParticipant> b;

    // The seconds from the first participant's start to both matches; negative on failure.
    double measure(uint32_t run) {
        DiscParticipantOptions options;
        options.domainId = 40;
        options.instanceId = 2 * run + 1;
        a = std::make_unique<DiscParticipant>(options);
        options.participantIndex = 1;
        options.instanceId = 2 * run + 2;
        b = std::make_unique<DiscParticipant>(options);
        const auto start = std::chrono::steady_clock::now();
        if (!a->start() || !b->start() ||
            a->writer(disctest::Disc_writerProperty(true), &writerSpy) == nullptr ||
            b->reader(disctest::Disc_readerProperty(true), &readerSpy) == nullptr ||
            !writerSpy.matches.waitFor(1) || !readerSpy.matches.waitFor(1)) {
            return -1.0;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void BM_TwoParticipantsDiscoverAndMatch(benchmark::State &state) {
    if (!disctest::Disc_inPrivateNetns()) {
        state.SkipWithError("opens sockets: run inside scripts/netns");
        return;
    }
    prestest::PsEndToEndLogger logger;
    uint32_t run = 0;
    for (auto _ : state) {
        auto made = std::make_unique<DiscoveryRun>();
        const double seconds = made->measure(run++);
        if (seconds < 0) {
            state.SkipWithError("the participants did not discover each other and match");
            break;
        }
        state.SetIterationTime(seconds);
        // The participants go outside the measured time.
        made.reset();
    }
}

BENCHMARK(BM_TwoParticipantsDiscoverAndMatch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
