// reader_churn: what readers that come and go cost the steady readers of one writer of ours. One
// reliable, volatile writer (the public C API) writes a ShapeType sample each millisecond; one
// steady reader of ours (another participant of this process) and one of Cyclone DDS (shape_peer)
// take what arrives; beside them a peer process (Fast DDS's fastdds_shape_peer, or Cyclone's
// shape_peer) keeps 20 volatile readers of the topic that each live a random 0.2 to 3 s and are
// made again at once. Each row runs for the time given and prints: the longest a single write
// took (a keep-all writer blocks while its history is full of unacknowledged samples; a timed-out
// write is tried again, and the time counts until it is taken), how many writes took over 50 ms,
// each steady reader's longest silence (from the first write on, to the last sample) and the share
// of the written samples it took. Keep-all rows and keep-last-1 rows (the default history), each
// beside a control row without churn. Every endpoint has the row's history.
//
// Usage (inside the private namespace): scripts/netns build/release/bench/reader_churn
//         [--seconds S] [--readers N] [--only ROW-SUBSTRING[|...]]
// S seconds of writing per row (60), N readers that come and go (20). Not part of scripts/test: the
// figures depend on the machine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dds_c/dds_data_reader.h"
#include "dds_c/dds_data_writer.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_property.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "disc/tests/support/shape_peer_process.h"
#include "pres/tests/ps_shape_type.h"

namespace {

using Clock = std::chrono::steady_clock;
using prestest::ShapeType;

constexpr DDS_DomainId_t DOMAIN_ID = 83;
// A write that takes longer than this is counted.
constexpr auto SLOW_WRITE = std::chrono::milliseconds(50);
// After the last write, the time the steady readers have to take the rest.
constexpr auto TAIL = std::chrono::seconds(3);

struct Settings {
    int seconds = 60;
    int readers = 20;
    std::string only;
};

struct Peer {
    const char *name;
    std::string (*path)();
};

const Peer CYCLONE = {"Cyclone", disctest::ShapePeer_path};
const Peer FASTDDS = {"Fast DDS", disctest::FastddsPeer_path};

double ReaderChurn_ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// What one steady reader took: the distinct samples (by their number) and its longest silence.
class SteadyReader {
public:
    explicit SteadyReader(int expected) : seen_((size_t)expected + 1, false) {}
    void start(Clock::time_point at) {
        std::lock_guard<std::mutex> hold(mutex_);
        last_ = at;
        started_ = true;
    }
    void took(int number, Clock::time_point at) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!started_) {
            return;  // before the first write: nothing of ours
        }
        longest_ = std::max(longest_, at - last_);
        last_ = at;
        if (number > 0 && (size_t)number < seen_.size() && !seen_[(size_t)number]) {
            seen_[(size_t)number] = true;
            ++distinct_;
        }
    }
    // The silence from the last sample to the end of the writes counts too.
    void finish(Clock::time_point writesEnded) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (started_) {
            longest_ = std::max(longest_, writesEnded - last_);
        }
    }
    Clock::duration longest() const { return longest_; }
    int distinct() const { return distinct_; }

private:
    std::mutex mutex_;  // our reader's listener takes on a thread of the participant
    std::vector<bool> seen_;
    Clock::time_point last_;
    Clock::duration longest_{0};
    int distinct_ = 0;
    bool started_ = false;
};

// One participant of ours with the topic, and a publisher or a subscriber.
class Ours {
public:
    Ours() {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
        DDS_PropertyQosPolicyHelper_add_property(
            &qos.property, "dds.transport.UDPv4.builtin.ignore_loopback_interface", "0", DDS_BOOLEAN_FALSE);
        participant = DDS_DomainParticipantFactory_create_participant(factory, DOMAIN_ID, &qos, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&qos);
        if (participant == nullptr) {
            return;
        }
        DDS_DomainParticipant_register_type(participant, "ShapeType", &plugin, nullptr);
        topic = DDS_DomainParticipant_create_topic(participant, "Square", "ShapeType", DDS_TOPIC_QOS_DEFAULT,
                                                   nullptr, 0);
    }
    ~Ours() {
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                            participant);
        }
    }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;

    // Reliable, volatile; keep all, or keep last 1.
    DDS_DataWriter *writer(bool keepAll) {
        DDS_Publisher *publisher =
            DDS_DomainParticipant_create_publisher(participant, DDS_PUBLISHER_QOS_DEFAULT, nullptr, 0);
        if (topic == nullptr || publisher == nullptr) {
            return nullptr;
        }
        DDS_DataWriterQos q;
        DDS_DataWriterQos_initialize(&q);
        DDS_Publisher_get_default_datawriter_qos(publisher, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.durability.kind = DDS_VOLATILE_DURABILITY_QOS;
        q.history.kind = keepAll ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
        q.history.depth = 1;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(publisher, topic, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }
    DDS_DataReader *reader(bool keepAll, const DDS_DataReaderListener *listener) {
        DDS_Subscriber *subscriber =
            DDS_DomainParticipant_create_subscriber(participant, DDS_SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        if (topic == nullptr || subscriber == nullptr) {
            return nullptr;
        }
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.durability.kind = DDS_VOLATILE_DURABILITY_QOS;
        q.history.kind = keepAll ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
        q.history.depth = 1;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                             &q, listener, DDS_DATA_AVAILABLE_STATUS);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    DDS_DomainParticipant *participant = nullptr;
    PRESTypePlugin plugin = prestest::Shape_plugin();
    DDS_Topic *topic = nullptr;
};

struct Outcome {
    std::string note;  // why the row did not run, when it did not
    int written = 0;
    Clock::duration longestWrite{0};
    int slowWrites = 0;
    Clock::duration oursLongest{0};
    int oursTook = 0;
    Clock::duration cycloneLongest{0};
    int cycloneTook = 0;
    std::string churned;  // the churning peer's last line
};

// The sample number in a peer's "sample ORANGE <x> <y> <size>" line; 0 when it is none.
int ReaderChurn_numberOf(const std::string &line) {
    static const std::string prefix = "sample ORANGE ";
    return line.rfind(prefix, 0) == 0 ? atoi(line.c_str() + prefix.size()) : 0;
}

bool ReaderChurn_waitFor(const std::function<bool()> &holds, Clock::duration bound) {
    const auto end = Clock::now() + bound;
    while (!holds()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Our steady reader takes what arrives as it arrives, in its listener.
void ReaderChurn_onDataAvailable(void *data, DDS_DataReader *reader) {
    auto *ours = static_cast<SteadyReader *>(data);
    ShapeType shape = {};
    DDS_SampleInfo info = {};
    while (DDS_DataReader_read_or_take_next_sample_untypedI(reader, &shape, &info, DDS_BOOLEAN_TRUE) ==
           DDS_RETCODE_OK) {
        if (info.valid_data) {
            ours->took(shape.x, Clock::now());
        }
    }
}

// The Cyclone reader's lines, followed every millisecond until told to stop.
void ReaderChurn_follow(disctest::ShapePeerProcess *cyclone, SteadyReader *theirs,
                        const std::atomic<bool> *stop) {
    size_t next = 0;
    while (!stop->load()) {
        for (const std::string &line : cyclone->linesFrom(&next)) {
            const int number = ReaderChurn_numberOf(line);
            if (number > 0) {
                theirs->took(number, Clock::now());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Writes a sample each millisecond for the row's time (a write that falls behind is not made up
// for with a burst); a timed-out write is tried again until it is taken.
void ReaderChurn_write(DDS_DataWriter *writer, const Settings &settings, Outcome *o) {
    const int count = settings.seconds * 1000;
    auto planned = Clock::now();
    for (int i = 1; i <= count; ++i) {
        const ShapeType shape = prestest::Shape_make("ORANGE", i, i % 256, 30);
        const auto begun = Clock::now();
        DDS_ReturnCode_t written = DDS_RETCODE_TIMEOUT;
        while (written == DDS_RETCODE_TIMEOUT) {
            written = DDS_DataWriter_write_untyped(writer, &shape, &DDS_HANDLE_NIL);
        }
        const auto took = Clock::now() - begun;
        if (written != DDS_RETCODE_OK) {
            o->note = "a write failed (" + std::to_string(written) + ")";
            return;
        }
        ++o->written;
        o->longestWrite = std::max(o->longestWrite, took);
        o->slowWrites += took > SLOW_WRITE ? 1 : 0;
        planned += std::chrono::milliseconds(1);
        const auto now = Clock::now();
        if (planned < now) {
            planned = now;
        } else {
            std::this_thread::sleep_until(planned);
        }
    }
}

std::vector<std::string> ReaderChurn_peerArguments(bool keepAll, int seconds) {
    return {"sub", "-r",
            "-k",  keepAll ? "all" : "1",
            "-i",  std::to_string(DOMAIN_ID),
            "-d",  std::to_string(seconds)};
}

Outcome ReaderChurn_row(bool keepAll, const Peer *churn, const Settings &settings) {
    Outcome o;
    const int lifetime = settings.seconds + 60;
    disctest::ShapePeerProcess churning;
    if (churn != nullptr) {
        std::vector<std::string> arguments = ReaderChurn_peerArguments(keepAll, lifetime);
        arguments.insert(arguments.end(), {"-C", std::to_string(settings.readers)});
        if (!churning.startProgram(churn->path(), arguments) ||
            churning
                .waitForLine([](const std::string &l) { return l.rfind("ready ", 0) == 0; },
                             std::chrono::seconds(30))
                .empty()) {
            o.note = std::string(churn->name) + " peer not started";
            return o;
        }
    }
    disctest::ShapePeerProcess cyclone;
    if (!cyclone.startProgram(CYCLONE.path(), ReaderChurn_peerArguments(keepAll, lifetime))) {
        o.note = "Cyclone peer not started";
        return o;
    }
    const int expected = settings.seconds * 1000;
    SteadyReader ours(expected);
    SteadyReader theirs(expected);
    DDS_DataReaderListener listener = {};
    listener.listener_data = &ours;
    listener.on_data_available = ReaderChurn_onDataAvailable;
    Ours writing;
    Ours reading;
    DDS_DataWriter *writer = writing.writer(keepAll);
    DDS_DataReader *reader = reading.reader(keepAll, &listener);
    if (writer == nullptr || reader == nullptr) {
        o.note = "no writer or reader";
        return o;
    }
    const bool matched =
        ReaderChurn_waitFor(
            [&] {
                DDS_SubscriptionMatchedStatus s = {};
                return DDS_DataReader_get_subscription_matched_status(reader, &s) == DDS_RETCODE_OK &&
                       s.current_count >= 1;
            },
            std::chrono::seconds(30)) &&
        !cyclone.waitForLine([](const std::string &l) { return l == "matched 1"; }, std::chrono::seconds(30))
             .empty();
    if (!matched) {
        o.note = "no match";
        return o;
    }
    // The churn under way before the first write.
    std::this_thread::sleep_for(std::chrono::seconds(churn != nullptr ? 2 : 0));
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    ours.start(start);
    theirs.start(start);
    std::thread follower(ReaderChurn_follow, &cyclone, &theirs, &stop);
    ReaderChurn_write(writer, settings, &o);
    const auto writesEnded = Clock::now();
    std::this_thread::sleep_for(TAIL);
    stop = true;
    follower.join();
    ours.finish(writesEnded);
    theirs.finish(writesEnded);
    o.oursLongest = ours.longest();
    o.oursTook = ours.distinct();
    o.cycloneLongest = theirs.longest();
    o.cycloneTook = theirs.distinct();
    if (churn != nullptr && churning.signal(SIGTERM)) {
        const std::string last = churning.waitForLine(
            [](const std::string &l) { return l.rfind("churned ", 0) == 0; }, std::chrono::seconds(20));
        o.churned = last.empty() ? "?" : last.substr(8, last.find(' ', 8) - 8);
    }
    return o;
}

bool ReaderChurn_wanted(const Settings &settings, const std::string &what) {
    if (settings.only.empty()) {
        return true;
    }
    std::istringstream parts(settings.only);
    std::string part;
    while (std::getline(parts, part, '|')) {
        if (!part.empty() && what.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string ReaderChurn_share(int took, int written) {
    char text[32];
    snprintf(text, sizeof(text), "%.2f %%", written > 0 ? 100.0 * took / written : 0.0);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0) {
            settings.seconds = std::max(1, atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--readers") == 0) {
            settings.readers = std::clamp(atoi(argv[i + 1]), 1, 64);
        } else if (strcmp(argv[i], "--only") == 0) {
            settings.only = argv[i + 1];
        } else {
            fprintf(stderr, "usage: %s [--seconds S] [--readers N] [--only ROW-SUBSTRING[|...]]\n", argv[0]);
            return 2;
        }
    }
    if (getenv("VORN_IN_PRIVATE_NETNS") == nullptr) {
        fprintf(stderr, "run it under scripts/netns\n");
        return 2;
    }
    if (CYCLONE.path().empty()) {
        fprintf(stderr, "the Cyclone DDS peer was not built\n");
        return 2;
    }
    printf(
        "| writer history, readers that come and go | writes | longest write | writes > 50 ms | "
        "our reader: longest silence | our reader: share | Cyclone reader: longest silence | "
        "Cyclone reader: share | readers made |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    fflush(stdout);
    for (const bool keepAll : {true, false}) {
        for (const Peer *churn : {static_cast<const Peer *>(nullptr), &FASTDDS, &CYCLONE}) {
            const std::string what =
                std::string(keepAll ? "keep all" : "keep last 1") + ", " +
                (churn == nullptr ? std::string("none (control)")
                                  : std::to_string(settings.readers) + " " + churn->name);
            if (!ReaderChurn_wanted(settings, what)) {
                continue;
            }
            fprintf(stderr, "%s ...\n", what.c_str());
            const Outcome o = ReaderChurn_row(keepAll, churn, settings);
            if (!o.note.empty()) {
                printf("| %s | %s |\n", what.c_str(), o.note.c_str());
                fflush(stdout);
                continue;
            }
            printf("| %s | %d | %.0f ms | %d | %.0f ms | %s | %.0f ms | %s | %s |\n", what.c_str(), o.written,
                   ReaderChurn_ms(o.longestWrite), o.slowWrites, ReaderChurn_ms(o.oursLongest),
                   ReaderChurn_share(o.oursTook, o.written).c_str(), ReaderChurn_ms(o.cycloneLongest),
                   ReaderChurn_share(o.cycloneTook, o.written).c_str(),
                   churn == nullptr ? "-" : o.churned.c_str());
            fflush(stdout);
        }
    }
    return 0;
}
