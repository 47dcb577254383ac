// idle_wakeups: how often an idle participant of ours (the public C API, default QoS, nothing
// created in it) wakes up: the context switches of each of its threads over a span, after a
// second to settle. An idle participant should sleep: every wake-up of every participant on a
// machine costs power and another process's latency.
//
// Usage (inside the private namespace): scripts/netns build/release/bench/idle_wakeups [SECONDS]
// SECONDS: the span (10). Prints one table: each thread that woke (its name and id) with its
// voluntary and involuntary context switches, then the total per second. Not part of
// scripts/test: the figures depend on the machine.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"

namespace {

struct Switches {
    long voluntary = 0;
    long involuntary = 0;
};

// The context switches of every thread of this process, by "name/id".
std::map<std::string, Switches> IdleWakeups_read() {
    std::map<std::string, Switches> threads;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(folder + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(folder + "/status");
        Switches &counts = threads[name + "/" + entry->d_name];
        for (std::string line; std::getline(status, line);) {
            const size_t colon = line.find(':');
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                counts.voluntary = atol(line.c_str() + colon + 1);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                counts.involuntary = atol(line.c_str() + colon + 1);
            }
        }
    }
    closedir(tasks);
    return threads;
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    if (seconds <= 0 || argc > 2) {
        fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        fprintf(stderr, "run it under scripts/netns\n");
        return 2;
    }
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        factory, 0, DDS_PARTICIPANT_QOS_DEFAULT, nullptr, DDS_STATUS_MASK_NONE);
    if (participant == nullptr) {
        fprintf(stderr, "no participant\n");
        return 1;
    }
    sleep(1);
    std::map<std::string, Switches> before = IdleWakeups_read();
    sleep((unsigned)seconds);
    const std::map<std::string, Switches> after = IdleWakeups_read();
    printf("| thread (idle for %d s) | voluntary | involuntary |\n|---|---|---|\n", seconds);
    long total = 0;
    for (const auto &[thread, counts] : after) {
        const Switches &earlier = before[thread];
        const long voluntary = counts.voluntary - earlier.voluntary;
        const long involuntary = counts.involuntary - earlier.involuntary;
        total += voluntary + involuntary;
        if (voluntary + involuntary > 0) {
            printf("| %s | %ld | %ld |\n", thread.c_str(), voluntary, involuntary);
        }
    }
    printf("| all, per second | %.1f | |\n", (double)total / seconds);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return 0;
}
