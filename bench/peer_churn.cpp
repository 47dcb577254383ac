// peer_churn: the resident memory of a long-lived participant of ours (the public C API, a
// reliable writer and reader of "Blob" on "Match") while remote participants come and go: peers
// (dds_c_peer processes, each with a writer and a reader that match the observer's) are started
// in batches, found and matched, then ended, half by SIGTERM (they delete themselves and say so)
// and half by SIGKILL (found gone when their short lease runs out), and the observer forgets them.
// Prints one table: the resident memory and the heap in use (malloc's count) alone, after the
// first batch (pools and tables at their working size) and after every peer, with the growth per
// peer beyond the first batch.
//
// Usage (inside the private namespace): scripts/netns build/release/bench/peer_churn
//         [--peers N] [--batch K] [--lease-ms MS]
// N peers in all (200), K at a time (20), each with a lease of MS (1500). dds_c_peer is taken from
// this program's own directory. Not part of scripts/test: the figures depend on the machine.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_blob.h"
#include "bench/support/bench_c_participant.h"
#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_subscriber.h"

extern char **environ;

namespace {

constexpr DDS_DomainId_t CHURN_DOMAIN = 78;
// A batch is found and matched, or forgotten, within this.
constexpr auto CHURN_BOUND = std::chrono::seconds(60);

struct ChurnOptions {
    int peers = 200;
    int batch = 20;
    int leaseMs = 1500;
};

bool Churn_parse(int argc, char **argv, ChurnOptions *options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--peers") == 0 && hasValue) {
            options->peers = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--batch") == 0 && hasValue) {
            options->batch = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--lease-ms") == 0 && hasValue) {
            options->leaseMs = atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return options->peers > 0 && options->batch > 0 && options->leaseMs > 0;
}

// The process's resident memory in KB (/proc/self/statm), -1 when unreadable.
long Churn_residentKb() {
    FILE *statm = fopen("/proc/self/statm", "r");
    long size = 0;
    long resident = -1;
    if (statm == nullptr) {
        return -1;
    }
    if (fscanf(statm, "%ld %ld", &size, &resident) != 2) {
        resident = -1;
    }
    fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The heap's bytes in use in KB (malloc's own count: what was freed and kept for reuse is not in it).
long Churn_heapKb() {
    const struct mallinfo2 info = mallinfo2();
    return (long)((info.uordblks + info.hblkhd) / 1024);
}

std::string Churn_peerPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return "";
    }
    self[length] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "dds_c_peer";
}

// The observer: its participant, writer and reader, and what it knows of the peers.
struct ChurnObserver {
    DDS_DomainParticipantFactory *factory = nullptr;
    PRESTypePlugin plugin = benchsupport::Blob_plugin();
    DDS_DomainParticipant *participant = nullptr;
    DDS_DataWriter *writer = nullptr;
    DDS_DataReader *reader = nullptr;

    bool make() {
        factory = DDS_DomainParticipantFactory_get_instance();
        participant =
            factory != nullptr ? benchsupport::CParticipant_create(factory, CHURN_DOMAIN, &plugin) : nullptr;
        writer =
            participant != nullptr ? benchsupport::CParticipant_writer(participant, "Match", 0) : nullptr;
        // A reliable reader on the writer's topic, as the peers' readers.
        reader = writer != nullptr ? benchsupport::CParticipant_reader(participant, "Match", 0, nullptr,
                                                                       DDS_STATUS_MASK_NONE)
                                   : nullptr;
        return reader != nullptr;
    }
    ~ChurnObserver() { benchsupport::CParticipant_delete(factory, participant); }

    // Remote participants known, and the observer's writer's and reader's current matches.
    bool counts(int *participants, int *writerMatches, int *readerMatches) {
        DDS_InstanceHandleSeq handles = DDS_SEQUENCE_INITIALIZER;
        DDS_PublicationMatchedStatus published = {};
        DDS_SubscriptionMatchedStatus subscribed = {};
        const bool ok =
            DDS_DomainParticipant_get_discovered_participants(participant, &handles) == DDS_RETCODE_OK &&
            DDS_DataWriter_get_publication_matched_status(writer, &published) == DDS_RETCODE_OK &&
            DDS_DataReader_get_subscription_matched_status(reader, &subscribed) == DDS_RETCODE_OK;
        *participants = DDS_InstanceHandleSeq_get_length(&handles);
        DDS_InstanceHandleSeq_finalize(&handles);
        *writerMatches = published.current_count;
        *readerMatches = subscribed.current_count;
        return ok;
    }

    // Waits until the observer knows and matches exactly `peers` peers (its writer and reader
    // match each other too); false past the bound.
    bool waitFor(int peers) {
        const auto end = std::chrono::steady_clock::now() + CHURN_BOUND;
        int participants = -1;
        int writerMatches = -1;
        int readerMatches = -1;
        while (std::chrono::steady_clock::now() < end) {
            if (counts(&participants, &writerMatches, &readerMatches) && participants == peers &&
                writerMatches == peers + 1 && readerMatches == peers + 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fprintf(stderr, "peer_churn: waited for %d peers, have %d participants, %d and %d matches\n", peers,
                participants, writerMatches, readerMatches);
        return false;
    }
};

// Starts a peer with its standard output and error on /dev/null; -1 when it cannot run.
pid_t Churn_startPeer(const std::string &path, int leaseMs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string domain = std::to_string(CHURN_DOMAIN);
    const std::string lease = std::to_string(leaseMs);
    const char *arguments[] = {path.c_str(), "both", domain.c_str(), "stay", lease.c_str(), nullptr};
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, path.c_str(), &actions, nullptr, const_cast<char *const *>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// One batch: started, found and matched, ended (even ones by SIGTERM, odd ones by SIGKILL),
// reaped and forgotten. False when a step failed or passed its bound.
bool Churn_batch(ChurnObserver &observer, const std::string &peerPath, int count, int leaseMs) {
    std::vector<pid_t> peers;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const pid_t pid = Churn_startPeer(peerPath, leaseMs);
        ok = pid > 0;
        if (ok) {
            peers.push_back(pid);
        }
    }
    ok = ok && observer.waitFor(count);
    for (size_t i = 0; i < peers.size(); ++i) {
        kill(peers[i], i % 2 == 0 ? SIGTERM : SIGKILL);
    }
    for (pid_t pid : peers) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return observer.waitFor(0) && ok;
}

}  // namespace

int main(int argc, char **argv) {
    ChurnOptions options;
    if (!Churn_parse(argc, argv, &options)) {
        fprintf(stderr, "usage: peer_churn [--peers N] [--batch K] [--lease-ms MS]\n");
        return 2;
    }
    const std::string peerPath = Churn_peerPath();
    if (access(peerPath.c_str(), X_OK) != 0) {
        fprintf(stderr, "peer_churn: no peer program at %s\n", peerPath.c_str());
        return 1;
    }
    ChurnObserver observer;
    if (!observer.make()) {
        fprintf(stderr, "peer_churn: the observer is not made\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its own start settles
    const long alone = Churn_residentKb();
    const long heapAlone = Churn_heapKb();
    const auto start = std::chrono::steady_clock::now();
    const int first = options.batch < options.peers ? options.batch : options.peers;
    if (!Churn_batch(observer, peerPath, first, options.leaseMs)) {
        return 1;
    }
    const long afterFirst = Churn_residentKb();
    const long heapFirst = Churn_heapKb();
    for (int done = first; done < options.peers; done += options.batch) {
        const int count = options.peers - done < options.batch ? options.peers - done : options.batch;
        if (!Churn_batch(observer, peerPath, count, options.leaseMs)) {
            fprintf(stderr, "peer_churn: stopped after %d peers\n", done);
            return 1;
        }
    }
    const long afterAll = Churn_residentKb();
    const long heapAll = Churn_heapKb();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int beyondFirst = options.peers - first;
    const auto perPeer = [&](long first, long all) {
        return beyondFirst > 0 ? (double)(all - first) / beyondFirst : 0.0;
    };
    printf(
        "| peers | batch | lease ms | seconds | figure | alone KB | after first batch KB | after all KB | KB "
        "per peer beyond the first batch |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    printf("| %d | %d | %d | %.1f | resident | %ld | %ld | %ld | %.2f |\n", options.peers, options.batch,
           options.leaseMs, seconds, alone, afterFirst, afterAll, perPeer(afterFirst, afterAll));
    printf("| | | | | heap in use | %ld | %ld | %ld | %.2f |\n", heapAlone, heapFirst, heapAll,
           perPeer(heapFirst, heapAll));
    return 0;
}
